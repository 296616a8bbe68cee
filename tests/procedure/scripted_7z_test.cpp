// The scripted 7-Zip's own behaviour, where a fault in it would let the
// tests of the procedure pass against a 7-Zip unlike the real one.
#include "support/scripted_7z.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"
#include "sevenzip/commands.h"
#include "sevenzip/entries.h"
#include "sevenzip/listing.h"

namespace wexlo {
namespace {

using support::MemoryDisk;
using support::Scripted7z;
using support::ScriptedArchive;
using Names = std::vector<std::string>;

class Scripted7zTest : public ::testing::Test {
  protected:
    void SetUp() override {
        disk_.addFile(archive_, "archive bytes");
        ScriptedArchive archive;
        archive.entries = {support::folderEntry("top"), support::fileEntry("top/a.txt", "aaaaa"),
                           support::fileEntry("名字 with space.txt", "bb")};
        sevenZip_.add(archive_, archive);
    }

    Result<std::string> run(const std::vector<std::string>& args,
                            const std::optional<std::string>& input = std::nullopt,
                            const std::optional<ChildRestrictions>& restrictions = std::nullopt,
                            const WhileWaiting& whileWaiting = {}) {
        return sevenZip_.run(sevenZip_.program(), args, true, input, restrictions, whileWaiting);
    }

    MemoryDisk disk_;
    support::ManualClock clock_;
    Scripted7z sevenZip_{disk_, &clock_};
    const std::string in_ = MemoryDisk::at("in");
    const std::string archive_ = MemoryDisk::at("in/a.zip");
};

TEST_F(Scripted7zTest, ItsListingIsReadAsTheRealOnesIs) {
    const Result<std::string> bare = run({"l", "-ba", verbatimPath(archive_)});
    ASSERT_TRUE(bare.ok()) << bare.err->message;
    const BareListing listing = readBareListing(bare.value);
    const Result<bool> hasFolder = listingHasFolder(listing);
    ASSERT_TRUE(hasFolder.ok());
    EXPECT_TRUE(hasFolder.value);
    EXPECT_EQ(listedTotalSize(listing), 7u);
    const std::optional<ArchiveEntries> entries = listingEntries(listing, hostNameRules());
    ASSERT_TRUE(entries.has_value());
    size_t count = 0;
    entries->allOf([&](EntryKind, std::string_view) { return ++count, true; });
    EXPECT_EQ(count, 3u);
    const Result<std::string> detailed = run({"l", "-slt", "-ba", archive_});
    ASSERT_TRUE(detailed.ok());
    const std::vector<ListedName> names = listedNames(detailed.value);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[2].utf8Flag);
    // The argument vectors as they were given.
    EXPECT_EQ(sevenZip_.argVectors(), (std::vector<Names>{{"l", "-ba", verbatimPath(archive_)},
                                                          {"l", "-slt", "-ba", archive_}}));
    // 7-Zip's command line is what Wexlo builds, or 7-Zip's complaint.
    const Result<std::string> unknown = run({"x", archive_, "-o" + in_, "-y"});
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.value.find("Command Line Error"), std::string::npos);
}

TEST_F(Scripted7zTest, ExtractsIntoTheFolderItIsHeldToWhereTheMachineHoldsIt) {
    const ChildHolds holds = childHolds();
    disk_.addFolder(in_ + "/out");
    Result<DirHandle> out = disk_.openDir(in_ + "/out");
    ASSERT_TRUE(out.ok());
    const std::vector<std::string> args =
        extractArgs(archive_, in_ + "/out", false, filesCarryOriginMark());
    const ChildRestrictions held{in_ + "/out", std::nullopt, &out.value};
    ASSERT_EQ(run(args, std::nullopt, held).err, std::nullopt);
    EXPECT_EQ(disk_.tree(in_ + "/out"), (Names{"top/", "top/a.txt", "名字 with space.txt"}));
    EXPECT_EQ(disk_.read(in_ + "/out/top/a.txt"), "aaaaa");

    // The folder swapped for a link to another one meanwhile: 7-Zip follows
    // the path; where the system holds it to the folder, it writes nothing
    // there, and elsewhere it writes through the link.
    ASSERT_TRUE(disk_.remove(in_ + "/out/top"));
    disk_.rename(in_ + "/out", in_ + "/away");
    disk_.addFolder(MemoryDisk::at("elsewhere"));
    disk_.addLink(in_ + "/out", MemoryDisk::at("elsewhere"));
    const Result<std::string> swapped = run(args, std::nullopt, held);
    EXPECT_EQ(swapped.ok(), !holds.writableFolder);
    EXPECT_EQ(disk_.names(MemoryDisk::at("elsewhere")).empty(), holds.writableFolder);
    EXPECT_EQ(disk_.refusedWrites().empty(), !holds.writableFolder);

    // A file over the size it may write stops it where the file-size limit
    // is set, and is written whole where none is.
    ASSERT_TRUE(disk_.remove(in_ + "/out"));
    disk_.rename(in_ + "/away", in_ + "/out");
    const Result<std::string> large =
        run(extractArgs(archive_, in_ + "/out", true, false), std::nullopt,
            ChildRestrictions{in_ + "/out", 3, &out.value});
    if (holds.maxFileBytes) {
        ASSERT_FALSE(large.ok());
        EXPECT_EQ(large.err->kind, ErrorKind::TooLarge);
    } else {
        EXPECT_EQ(large.err, std::nullopt);
        EXPECT_EQ(disk_.read(in_ + "/out/top/a.txt"), "aaaaa");
    }
}

TEST_F(Scripted7zTest, PasswordsFailuresAndTime) {
    ScriptedArchive& archive = sevenZip_.archive(archive_);
    archive.password = "secret";
    archive.extractTakes = std::chrono::milliseconds(1000);
    const std::vector<std::string> args = extractArgs(archive_, in_ + "/out", false, false);
    const Result<std::string> none = run(args);
    ASSERT_FALSE(none.ok());
    EXPECT_FALSE(saysWrongPassword(none.value));
    const Result<std::string> wrong = run(args, "nope\n");
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(saysWrongPassword(wrong.value)) << wrong.value;
    int calls = 0;
    const auto start = clock_.now();
    EXPECT_EQ(run(args, "secret\n", std::nullopt, [&] { ++calls; }).err, std::nullopt);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(clock_.now() - start, std::chrono::seconds(1));
    EXPECT_EQ(sevenZip_.inputs(), (Names{"", "nope\n", "secret\n"}));

    // Part written, then the failure.
    archive.password.clear();
    archive.extractFails = support::ScriptedFailure{2, "ERROR: disk full\n", 1};
    const Result<std::string> failed = run(args);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.value, "ERROR: disk full\n");
    // A program that is not there does not start, and prints nothing.
    ASSERT_TRUE(disk_.remove(sevenZip_.program()));
    const Result<std::string> gone = run({"--help"});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.value, "");
}

}  // namespace
}  // namespace wexlo
