// Whether an archive's entries are all in place already, on the disk in memory.
#include "pass/already_there.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/memory_disk.h"

namespace wexlo {
namespace {

using support::MemoryDisk;

// Entry names in the listing and paths on the disk both go through the disk's own joining, so the
// two agree on how a name under a folder is spelt.
std::string under(const std::string& dir, std::string_view relative) {
    return MemoryDisk::under(dir, relative);
}

// An archive holding the folder "d" with "d/f" and "d/sub/g" in it.
ArchiveListing listing() {
    auto entries = std::make_shared<ArchiveEntries>();
    entries->add(EntryKind::Folder, "d");
    entries->add(EntryKind::File, under("d", "f"));
    entries->add(EntryKind::File, under("d", "sub/g"));
    return {true, entries, std::nullopt, nullptr};
}

// Each row starts from a complete tree, makes one change and asks again. Only the untouched tree
// without overwrite has nothing to extract; with overwrite set the answer is false even though
// every entry is there.
TEST(NothingToExtract, EveryEntryThereAsTheSameKind) {
    MemoryDisk disk;
    // Only the files are added. The first row can expect true for the listed folder "d" because
    // the disk makes the parent folders along with them.
    const auto complete = [&](const std::string& out) {
        disk.addFile(under(out, "d/f"), "f");
        disk.addFile(under(out, "d/sub/g"), "g");
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;  // after `complete`
        bool overwrite;
        bool nothing;
    } cases[] = {
        {"all there", [](const std::string&) {}, false, true},
        {"all there, overwrite", [](const std::string&) {}, true, false},
        {"a file missing", [&](const std::string& out) { disk.remove(under(out, "d/sub/g")); },
         false, false},
        {"a folder where a file was",
         [&](const std::string& out) {
             disk.remove(under(out, "d/f"));
             disk.addFolder(under(out, "d/f"));
         },
         false, false},
        {"a link to a file where a file was",
         [&](const std::string& out) {
             disk.remove(under(out, "d/f"));
             disk.addFile(under(out, "real"), "f");
             // The link leads to a file with the same content, so the kind of the entry is the one
             // thing that differs from the listing.
             disk.addLink(under(out, "d/f"), under(out, "real"));
         },
         false, false},
        {"a link to a folder where the folder was",
         [&](const std::string& out) {
             // The whole folder moves and a link takes its name. Both files can still be reached
             // through "d", which shows that the folder entry is judged by itself and not by what
             // lies behind it.
             disk.rename(under(out, "d"), under(out, "real"));
             disk.addLink(under(out, "d"), under(out, "real"));
         },
         false, false},
        {"a pipe where a file was",
         [&](const std::string& out) {
             disk.remove(under(out, "d/f"));
             disk.addSpecial(under(out, "d/f"));
         },
         false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = MemoryDisk::at("case" + std::to_string(++n) + "/out dir");
        complete(out);
        c.change(out);
        EXPECT_EQ(nothingToExtract(disk, listing(), out, c.overwrite), c.nothing);
    }
}

TEST(NothingToExtract, ListingsThatDecideNothing) {
    MemoryDisk disk;
    const std::string out = MemoryDisk::at("out");
    disk.addFolder(out);
    // Entries not read (a failed or unreadable listing), or none at all.
    EXPECT_FALSE(
        nothingToExtract(disk, ArchiveListing{true, nullptr, std::nullopt, nullptr}, out, false));
    // An entry list that exists but is empty answers false as well: having no entry missing is not
    // enough.
    EXPECT_FALSE(nothingToExtract(
        disk, ArchiveListing{false, std::make_shared<ArchiveEntries>(), std::nullopt, nullptr}, out,
        false));
    // Into a folder that is not there.
    auto entries = std::make_shared<ArchiveEntries>();
    entries->add(EntryKind::Folder, "x");
    EXPECT_FALSE(nothingToExtract(disk, ArchiveListing{false, entries, std::nullopt, nullptr},
                                  MemoryDisk::at("missing"), false));
    // With "x" in place the answer turns true, although the listing's folder flag is false.
    disk.addFolder(under(out, "x"));
    EXPECT_TRUE(
        nothingToExtract(disk, ArchiveListing{false, entries, std::nullopt, nullptr}, out, false));
}

}  // namespace
}  // namespace wexlo
