// Someone who may write in a scan folder, and means harm, races Wexlo with
// Debian's 7-Zip: folders swapped for links or for folders of their own
// while 7-Zip writes or while Wexlo moves an extraction in, an archive that
// carries Wexlo's own file names. Each race is made certain by holding Wexlo
// or its 7-Zip where the swap must fall. Nothing may be moved outside the
// scan folder, nothing of Wexlo's replaced, and no "解压完成" logged for
// anything not in place.

#include <sys/stat.h>

#include <filesystem>

#include "e2e/syscall_trace.h"
#include "support/rar_sets.h"

namespace wexlo::support {
namespace {

// Files of one byte more than their number, so that each is told apart.
Entries numbered(const std::string& folder, int count) {
    Entries entries;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        entries.emplace_back(folder + name, std::string(static_cast<size_t>(i % 7) + 1, 'a'));
    }
    return entries;
}

class LongIntruder : public UserCrashBase {
  protected:
    void SetUp() override {
        UserCrashBase::SetUp();
        if (IsSkipped()) return;
        makeTestDirs(path("outside"));
        writeTestFile(path("outside/theirs.txt"), "the outsider's\n");
    }

    // Everything outside the scan folder that is not Wexlo's: as it was.
    void expectOutsideUntouched(const std::map<std::string, std::string>& before) {
        EXPECT_EQ(treeOf(path("outside")), before);
    }
};

// What is put under the temporary folder's name once its folder is taken
// away while 7-Zip writes into it, and which 7-Zip writes: Debian's and the
// official one, held to the folder they were given, fail on what they can
// no longer write; the fake reports success whatever it could write, so
// that only Wexlo's own look afterwards keeps the swap out.
enum class Writer { Debian, Official, Fake };

struct TemporarySwap {
    bool link;  // a link to elsewhere, or a folder of the intruder's own
    Writer writer;
};

class LongIntruderSwapsTheTemporaryFolder : public LongIntruder,
                                            public ::testing::WithParamInterface<TemporarySwap> {
  protected:
    // Starts wexlo and returns it once its 7-Zip writes into the folder:
    // a real one stopped inside the large entry, the fake in its sleep
    // before it writes anything.
    std::pair<std::unique_ptr<Child>, pid_t> whileWriting(Settings& s) {
        if (GetParam().writer == Writer::Official) {
            s.sevenZip = official7zipDir() + "/linux/x64/7zz";
        }
        if (GetParam().writer != Writer::Fake) {
            return stopWhen(s, [&] {
                const std::string folder = partialFolderIn(path("scan"), "bundle.zip");
                return !folder.empty() && pathExists(folder + "/2-big.bin");
            });
        }
        s.sevenZip = WEXLO_FAKE7Z;
        writeTestFile(path("listing.txt"), "");
        launch_.env = {{"FAKE7Z_LISTING", path("listing.txt")},
                       {"FAKE7Z_SLEEP_MS", "3000"},
                       {"FAKE7Z_SLEEP_ON", "x"}};
        auto child = launch(s);
        const pid_t wexlo = wexloOf(*child);
        pid_t fake = -1;
        EXPECT_TRUE(waitFor(
            [&] {
                fake = childOf(wexlo);
                return fake > 0 && !partialFolderIn(path("scan"), "bundle.zip").empty();
            },
            10s))
            << child->errSoFar();
        return {std::move(child), fake};
    }
};

TEST_P(LongIntruderSwapsTheTemporaryFolder, NothingIsMovedInAndNoSuccessIsLogged) {
    const TemporarySwap swap = GetParam();
    if (swap.writer == Writer::Official && official7zipDir().empty()) {
        GTEST_SKIP() << "no official 7-Zip (WEXLO_OFFICIAL_7ZIP)";
    }
    pack(path("scan/bundle.zip"), aroundBig());
    writeTestFile(path("scan/notes.txt"), "the user's notes\n");
    const auto scanBefore = treeOf(path("scan"));

    Settings s;
    auto [wexlo, sevenZip] = whileWriting(s);
    ASSERT_GT(sevenZip, 0);
    const std::string folder = partialFolderIn(path("scan"), "bundle.zip");
    ASSERT_EQ(::rename(folder.c_str(), path("taken-away").c_str()), 0);
    if (swap.link) {
        ASSERT_EQ(::symlink(path("outside").c_str(), folder.c_str()), 0);
    } else {
        makeTestDirs(folder);
        writeTestFile(folder + "/planted.txt", "the intruder's\n");
    }
    const auto outsideBefore = treeOf(path("outside"));
    if (swap.writer != Writer::Fake) ::kill(sevenZip, SIGCONT);
    const std::vector<std::string> log = finishPass(*wexlo);

    EXPECT_EQ(countPrefix(log, "解压完成"), 0u) << last.err;
    const std::string failed = "处理 " + path("scan/bundle.zip") + " 失败: ";
    EXPECT_EQ(countPrefix(log, failed), 1u) << last.err;
    if (swap.writer == Writer::Fake) {
        EXPECT_EQ(countPrefix(log, failed + "临时目录 " + folder + " 在解压期间被移动或替换"), 1u)
            << last.err;
    }
    // Nothing came in from the swapped folder: no target, no planted file.
    EXPECT_EQ(treeOf(path("scan")), scanBefore);
    if (swap.link) {
        // Nothing out there was taken, replaced or removed.
        const auto outsideNow = treeOf(path("outside"));
        for (const auto& [rel, content] : outsideBefore)
            EXPECT_EQ(outsideNow.count(rel) ? outsideNow.at(rel) : "(gone)", content) << rel;
    } else {
        // The intruder's folder is theirs: what they put there stays.
        EXPECT_EQ(readTestFile(folder + "/planted.txt"), "the intruder's\n");
    }
    // The folder Wexlo made, wherever it went, holds nothing of the archive.
    EXPECT_EQ(treeOf(path("taken-away"), true), (std::map<std::string, std::string>{}));
}

std::string swapName(const ::testing::TestParamInfo<TemporarySwap>& info) {
    static const char* const writers[] = {"Debian7z", "Official7zz", "Fake"};
    return std::string(info.param.link ? "ALink" : "AFolderOfTheirOwn") +
           writers[static_cast<int>(info.param.writer)];
}

INSTANTIATE_TEST_SUITE_P(
    LongIntruder, LongIntruderSwapsTheTemporaryFolder,
    ::testing::Values(TemporarySwap{true, Writer::Debian}, TemporarySwap{false, Writer::Debian},
                      TemporarySwap{true, Writer::Official}, TemporarySwap{false, Writer::Official},
                      TemporarySwap{true, Writer::Fake}, TemporarySwap{false, Writer::Fake}),
    swapName);

// The user's folder an extraction is merged into is swapped for a link to
// elsewhere half-way through the merge: Wexlo is held at one of its renames
// there, long enough for the swap to fall inside the merge. The rest of the
// entries go on into the folder it opened, never through the link, and with
// overwrite nothing out there is replaced.
class LongIntruderSwapsTheFolderMergedInto : public LongIntruder,
                                             public ::testing::WithParamInterface<bool> {};

TEST_P(LongIntruderSwapsTheFolderMergedInto, TheRestGoesIntoTheFolderOpened) {
    if (!straceUnavailable().empty()) GTEST_SKIP() << straceUnavailable();
    const int count = 400;
    const Entries entries = numbered("pkg/", count);
    pack(path("scan/bundle.zip"), entries);
    makeTestDirs(path("scan/pkg"));
    writeTestFile(path("scan/pkg/mine.txt"), "the user's mine\n");
    // Named as entries are, for overwrite to replace if it got there.
    for (int i = count - 20; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        writeTestFile(path("outside/") + name, "the outsider's\n");
    }
    const auto outsideBefore = treeOf(path("outside"));

    // Wexlo's 150th rename waits 3 s: the merge has begun by then.
    launch_ = tracedLaunch(path("traced.sh"), {"renameat2:delay_enter=3000000:when=150"});
    launch_.env = {{"WEXLO_TRACE", path("trace.txt")}};
    Settings s;
    s.overwrite = GetParam();
    auto child = launch(s);
    const auto movedIn = [&] {
        DIR* d = ::opendir(path("scan/pkg").c_str());
        size_t n = 0;
        while (const struct dirent* e = d ? ::readdir(d) : nullptr)
            n += e->d_name[0] == 'f';
        if (d) ::closedir(d);
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return movedIn() >= 100; }, 60s)) << child->errSoFar();
    ASSERT_LT(movedIn(), static_cast<size_t>(count)) << "the merge was over before the swap";
    ASSERT_EQ(::rename(path("scan/pkg").c_str(), path("scan/pkg-away").c_str()), 0);
    ASSERT_EQ(::symlink(path("outside").c_str(), path("scan/pkg").c_str()), 0);
    const std::vector<std::string> log = finishPass(*child);

    EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;
    expectOutsideUntouched(outsideBefore);
    expectComplete(path("scan/pkg-away"), numbered("", count));
    EXPECT_EQ(readTestFile(path("scan/pkg-away/mine.txt")), "the user's mine\n");
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LongIntruder, LongIntruderSwapsTheFolderMergedInto, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Overwrite" : "Keep";
                         });

// A folder along the path to an archive is swapped, after the walk found
// the archive, for a link to a folder of someone else's that holds an
// archive of the same name, size and time (an old backup): the stability
// wait reads no difference. Nothing may be extracted into that folder, and
// with overwrite none of its files replaced by the backup's.
class LongIntruderSwapsAFolderAboveTheArchive : public LongIntruder,
                                                public ::testing::WithParamInterface<bool> {};

TEST_P(LongIntruderSwapsAFolderAboveTheArchive, NothingIsExtractedThroughTheLink) {
    pack(path("outside/Downloads/backup.zip"), {{"report/notes.txt", "the backup's notes\n"},
                                                {"report/extra.txt", "the backup's extra\n"}});
    makeTestDirs(path("outside/Downloads/report"));
    writeTestFile(path("outside/Downloads/report/notes.txt"), "the outsider's notes\n");
    makeTestDirs(path("scan/sub/Downloads"));
    std::filesystem::copy_file(path("outside/Downloads/backup.zip"),
                               path("scan/sub/Downloads/backup.zip"));
    setMtime(path("outside/Downloads/backup.zip"), 1700000000);
    setMtime(path("scan/sub/Downloads/backup.zip"), 1700000000);
    const auto outsideBefore = treeOf(path("outside"));

    Settings s;
    s.overwrite = GetParam();
    s.stableSeconds = 2;
    auto child = launch(s);
    // The walk is over; the stability wait has begun.
    ASSERT_TRUE(child->waitForErr("发现 1 个压缩文件", 60s)) << child->errSoFar();
    const pid_t wexlo = wexloOf(*child);
    ::kill(wexlo, SIGSTOP);
    ASSERT_EQ(::rename(path("scan/sub").c_str(), path("scan/sub-away").c_str()), 0);
    ASSERT_EQ(::symlink(path("outside").c_str(), path("scan/sub").c_str()), 0);
    ::kill(wexlo, SIGCONT);
    const std::vector<std::string> log = finishPass(*child);

    EXPECT_EQ(countPrefix(log, "解压完成"), 0u) << last.err;
    expectOutsideUntouched(outsideBefore);
    EXPECT_EQ(workFoldersUnder(path("outside")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LongIntruder, LongIntruderSwapsAFolderAboveTheArchive, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Overwrite" : "Keep";
                         });

// Scanning the working directory itself, with overwrite: an archive with an
// inner folder carries Wexlo's own file names at its top. Its folder comes
// in; Wexlo's files are neither replaced nor made.
TEST_F(LongIntruder, AnArchiveNeverReplacesNorCreatesWexlosOwnFiles) {
    const std::string evil =
        R"({"scan_dirs": ["."], "seven_zip_path": "./run-me.sh", "overwrite": true})";
    pack(path("evil.zip"), {{"inner/readme.txt", "the archive's readme\n"},
                            {"config.json", evil},
                            {"config.json.md", "the archive's guide\n"},
                            {"wexlo-pending.json", "[]"},
                            {"wexlo-pending.lock", "the archive's lock\n"},
                            {"run-me.sh", "#!/bin/sh\ntouch canary\n"}});
    Settings s;
    s.scanDirs = {"."};
    s.overwrite = true;
    writeTestFile(path("config.json"), s.json());
    const std::string config = readTestFile(path("config.json"));

    const std::vector<std::string> log = restart(s);
    EXPECT_TRUE(contains(log, "解压完成: evil.zip → " + work.path())) << last.err;
    EXPECT_EQ(readTestFile(path("inner/readme.txt")), "the archive's readme\n");
    EXPECT_EQ(readTestFile(path("run-me.sh")), "#!/bin/sh\ntouch canary\n");
    EXPECT_EQ(readTestFile(path("config.json")), config);
    EXPECT_FALSE(pathExists(path("config.json.md")));
    EXPECT_FALSE(pathExists(path("wexlo-pending.json")));
    EXPECT_NE(readTestFile(path("wexlo-pending.lock")), "the archive's lock\n");
    EXPECT_EQ(workFoldersUnder(work.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace wexlo::support
