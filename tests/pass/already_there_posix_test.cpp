/*
 * Asks on real directories whether extracting an archive would add nothing. One test builds the
 * tree that listing() names, changes one thing in it and expects true only when every entry is
 * still there as the same kind and overwrite is off. The other keeps the tree plain and varies the
 * listing and the output folder instead. Each row of the table gets a temporary folder of its own,
 * so no change leaks into the next row.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "pass/already_there.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::makeTestDirs;
using support::TempDir;
using support::writeTestFile;

// An archive holding the folder "d" with "d/f" and "d/sub/g" in it.
ArchiveListing listing() {
    auto entries = std::make_shared<ArchiveEntries>();
    entries->add(EntryKind::Folder, "d");
    entries->add(EntryKind::File, "d/f");
    // "d/sub" gets no entry of its own here; only the path of "d/sub/g" implies that folder.
    entries->add(EntryKind::File, "d/sub/g");
    return {true, entries, std::nullopt, nullptr};
}

TEST(NothingToExtract, EveryEntryThereAsTheSameKind) {
    const auto complete = [](const std::string& out) {
        makeTestDirs(out + "/d/sub");
        writeTestFile(out + "/d/f", "f");
        writeTestFile(out + "/d/sub/g", "g");
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;  // after `complete`
        bool overwrite;
        bool nothing;
    } cases[] = {
        {"all there", [](const std::string&) {}, false, true},
        {"all there, overwrite", [](const std::string&) {}, true, false},
        {"a file missing", [](const std::string& out) { ::unlink((out + "/d/sub/g").c_str()); },
         false, false},
        {"a folder where a file was",
         [](const std::string& out) {
             ::unlink((out + "/d/f").c_str());
             makeTestDirs(out + "/d/f");
         },
         false, false},
        {"a link to a file where a file was",
         [](const std::string& out) {
             ::unlink((out + "/d/f").c_str());
             // The link's target holds the same text as the file it replaces, so only the kind of
             // the entry differs.
             writeTestFile(out + "/real", "f");
             ASSERT_EQ(::symlink((out + "/real").c_str(), (out + "/d/f").c_str()), 0);
         },
         false, false},
        {"a link to a folder where the folder was",
         [](const std::string& out) {
             // The whole tree moves and stays reachable through the link: "d/f" and "d/sub/g"
             // still open, yet "d" is no longer a real folder, so the answer must be false.
             ASSERT_EQ(::rename((out + "/d").c_str(), (out + "/real").c_str()), 0);
             ASSERT_EQ(::symlink((out + "/real").c_str(), (out + "/d").c_str()), 0);
         },
         false, false},
        {"a pipe where a file was",
         [](const std::string& out) {
             ::unlink((out + "/d/f").c_str());
             ASSERT_EQ(::mkfifo((out + "/d/f").c_str(), 0644), 0);
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string out = tmp / "out dir";
        complete(out);
        c.change(out);
        EXPECT_EQ(nothingToExtract(realDisk(), listing(), out, c.overwrite), c.nothing);
    }
}

TEST(NothingToExtract, ListingsThatDecideNothing) {
    TempDir tmp;
    makeTestDirs(tmp / "out");
    // Entries not read (a failed or unreadable listing), or none at all.
    EXPECT_FALSE(nothingToExtract(realDisk(), ArchiveListing{true, nullptr, std::nullopt, nullptr},
                                  tmp / "out", false));
    // Entries that were read but are empty would pass an every-entry check trivially; the answer
    // must still be false.
    EXPECT_FALSE(nothingToExtract(
        realDisk(),
        ArchiveListing{false, std::make_shared<ArchiveEntries>(), std::nullopt, nullptr},
        tmp / "out", false));
    // Into a folder that is not there.
    auto entries = std::make_shared<ArchiveEntries>();
    entries->add(EntryKind::Folder, "x");
    EXPECT_FALSE(nothingToExtract(realDisk(), ArchiveListing{false, entries, std::nullopt, nullptr},
                                  tmp / "missing", false));
    // With "x" made, the same listing gives true, which shows that the missing folder alone caused
    // the false before.
    makeTestDirs(tmp / "out/x");
    EXPECT_TRUE(nothingToExtract(realDisk(), ArchiveListing{false, entries, std::nullopt, nullptr},
                                 tmp / "out", false));
}

}  // namespace
}  // namespace wexlo
