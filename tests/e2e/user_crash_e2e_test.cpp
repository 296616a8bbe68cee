// Crashes as users meet them, with Debian's 7-Zip: wexlo and its 7-Zip are
// killed together half-way through an archive, the user does what users do
// before the next start, and that start must cost them no file.

#include "e2e/crash_harness.h"

namespace wexlo::support {
namespace {

using LongUserCrash = UserCrashBase;

class UserSaves : public UserCrashBase, public ::testing::WithParamInterface<Save> {};

std::string saveName(const ::testing::TestParamInfo<Save>& info) {
    return info.param == Save::InPlace    ? "InPlace"
           : info.param == Save::ByRename ? "ByRename"
                                          : "ByRenameShorter";
}

// 1. The user's own files, there before, which the archive also lists,
// changed after the crash: they stay as the user left them.
TEST_P(UserSaves, ChangesToTheUsersFilesAfterTheCrashStay) {
    Entries entries = {{"LICENSE", "the archive's licence\n"},
                       {"notes.txt", "the archive's notes\n"}};
    const Entries inner = aroundBig("pkg/");
    entries.insert(entries.end(), inner.begin(), inner.end());
    pack(path("scan/bundle.zip"), entries);
    writeTestFile(path("scan/notes.txt"), "my notes\n");
    writeTestFile(path("scan/LICENSE"), "my licence\n");

    crashWhenWriting(Settings{}, inNewFolder("bundle.zip", "pkg/2-big.bin"));
    appendAsUser(path("scan/notes.txt"), "more of my notes\n", GetParam());
    ASSERT_EQ(::chmod(path("scan/LICENSE").c_str(), 0600), 0);
    const Kept notes = kept(path("scan/notes.txt"));
    const Kept licence = kept(path("scan/LICENSE"));

    const std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;
    expectKept(path("scan/notes.txt"), notes);
    expectKept(path("scan/LICENSE"), licence);
    if (GetParam() != Save::ByRenameShorter) {
        EXPECT_EQ(notes.content, "my notes\nmore of my notes\n");
    }
    expectComplete(path("scan"), inner);
    EXPECT_FALSE(pathExists(path(kRecord)));
}

// 2. After a crash while a new folder was filled, the user makes a folder
// under its name and saves a file there: it stays, and with skip_if_exist
// false the archive is extracted whole beside it.
class FolderOfTheTargetsName : public UserCrashBase, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderOfTheTargetsName, KeepsTheUsersFile) {
    const Entries entries = aroundBig();
    pack(path("scan/flat.zip"), entries);
    Settings s;
    s.skipIfExist = GetParam();
    const std::string record = crashWhenWriting(s, inNewFolder("flat.zip", "2-big.bin"));
    EXPECT_NE(record.find(".wexlo-partial-flat.zip-"), std::string::npos) << record;
    EXPECT_FALSE(pathExists(path("scan/flat")));
    makeTestDirs(path("scan/flat"));
    writeTestFile(path("scan/flat/mine.txt"), "saved by the user\n");
    ASSERT_EQ(::chmod(path("scan/flat/mine.txt").c_str(), 0640), 0);
    const Kept mine = kept(path("scan/flat/mine.txt"));

    const std::vector<std::string> log = restart(s);
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan/flat"))) << last.err;
    expectKept(path("scan/flat/mine.txt"), mine);
    EXPECT_EQ(partialFolderIn(path("scan"), "flat.zip"), "");
    if (s.skipIfExist) {
        EXPECT_TRUE(contains(log, "跳过 flat.zip：目标目录已存在 " + path("scan/flat")))
            << last.err;
    } else {
        EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("scan/flat"))) << last.err;
        expectComplete(path("scan/flat"), entries);
    }
}

INSTANTIATE_TEST_SUITE_P(LongUserCrash, FolderOfTheTargetsName, ::testing::Bool());

// 3. The archive of a half-filled new folder is deleted or replaced before
// the restart: nothing shows what was to be written, so the complete photos
// stay where they are, with one warning.
class ArchiveGone : public UserCrashBase, public ::testing::WithParamInterface<bool> {};

TEST_P(ArchiveGone, KeepsTheCompleteFiles) {
    const bool replaced = GetParam();
    const Entries photos = {{"photo1.jpg", randomBytes(50000, 1)},
                            {"photo2.jpg", randomBytes(60000, 2)},
                            {"photo3.jpg", randomBytes(70000, 3)}};
    Entries entries = photos;
    entries.emplace_back("video.mp4", big());
    pack(path("scan/holiday.zip"), entries);
    crashWhenWriting(Settings{}, inNewFolder("holiday.zip", "video.mp4"));
    const std::string partial = partialFolderIn(path("scan"), "holiday.zip");
    ASSERT_NE(partial, "");
    const Entries other = {{"other.txt", "another download\n"}};
    if (replaced) {
        // Written over in place: the same file, with other content.
        pack(path("other.zip"), other);
        writeTestFile(path("scan/holiday.zip"), readTestFile(path("other.zip")));
    } else {
        ASSERT_EQ(::unlink(path("scan/holiday.zip").c_str()), 0);
    }

    const std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "警告: 压缩包 " + path("scan/holiday.zip") +
                                  " 已不存在或已被替换，保留未完成的解压 " + partial +
                                  " 中的全部文件"))
        << last.err;
    EXPECT_EQ(countPrefix(log, "清理未完成的解压"), 0u) << last.err;
    expectComplete(partial, photos);
    EXPECT_FALSE(pathExists(path(kRecord)));
    if (replaced) {
        EXPECT_TRUE(contains(log, "解压完成: holiday.zip → " + path("scan/holiday"))) << last.err;
        expectComplete(path("scan/holiday"), other);
    }
}

INSTANTIATE_TEST_SUITE_P(LongUserCrash, ArchiveGone, ::testing::Bool());

// 4. No crash: an archive fails on a corrupt entry near its end, every pass.
// The user edits a file that an earlier, good copy of it gave them while a
// failing pass runs: the edit stays, and nothing of the failing run appears.
TEST_P(UserSaves, EditDuringAFailingExtractionStays) {
    const Entries entries = {{"pkg/1.txt", "first\n"},
                             {"pkg/edit.txt", "the archive's text\n"},
                             {"pkg/zz-big.bin", big()}};
    pack(path("scan/broken.zip"), entries);
    corrupt(path("scan/broken.zip"), big().substr(big().size() - 4096), 1000);
    makeTestDirs(path("scan/pkg"));
    writeTestFile(path("scan/pkg/1.txt"), "first\n");
    writeTestFile(path("scan/pkg/edit.txt"), "the archive's text\n");
    Settings s;
    std::vector<std::string> log = restart(s);
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/broken.zip") + " 失败"), 1u) << last.err;
    EXPECT_FALSE(pathExists(path("scan/pkg/zz-big.bin")));
    ASSERT_EQ(readTestFile(path("scan/pkg/edit.txt")), "the archive's text\n");

    auto [wexlo, sevenZip] = stopWhen(s, [&] {
        const std::string f = inNewFolder("broken.zip", "pkg/zz-big.bin")();
        return !f.empty() && pathExists(f);
    });
    ASSERT_GT(sevenZip, 0);
    appendAsUser(path("scan/pkg/edit.txt"), "and the user's\n", GetParam());
    const Kept edited = kept(path("scan/pkg/edit.txt"));
    ::kill(sevenZip, SIGCONT);
    log = finishPass(*wexlo);
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/broken.zip") + " 失败"), 1u) << last.err;
    expectKept(path("scan/pkg/edit.txt"), edited);
    EXPECT_EQ(readTestFile(path("scan/pkg/1.txt")), "first\n");
    EXPECT_FALSE(pathExists(path("scan/pkg/zz-big.bin")));
    EXPECT_EQ(partialFolderIn(path("scan"), "broken.zip"), "");
}

INSTANTIATE_TEST_SUITE_P(LongUserCrash, UserSaves,
                         ::testing::Values(Save::InPlace, Save::ByRename, Save::ByRenameShorter),
                         saveName);

// 5 and 8. A wrong password: 7-Zip makes empty files before it finds out.
// They go, and nothing of the user's: a file the archive lists whose time is
// hours ahead, one of the same size with other bytes. Entries that 7-Zip
// writes elsewhere ("/abs/x.txt" as "abs/x.txt", "../up.txt" as "up.txt")
// are found there. With the right password every file ends complete.
TEST_F(LongUserCrash, WrongPasswordCostsTheUserNothing) {
    const Entries users = {{"LICENSE", "the user's licence\n"}, {"same.txt", "0123456789\n"}};
    const Entries entries = {{"LICENSE", "the archive's licence, longer\n"},
                             {"same.txt", "abcdefghij\n"},
                             {"_abs/x.txt", "absolute\n"},
                             {"zz/up.txt", "up\n"}};
    pack(path("scan/locked.zip"), entries, {"-pright"});
    // Names 7-Zip refuses to store, put into the archive's headers in place
    // of names of the same length.
    std::string bytes = readTestFile(path("scan/locked.zip"));
    for (const auto& [from, to] :
         {std::pair{"_abs/x.txt", "/abs/x.txt"}, std::pair{"zz/up.txt", "../up.txt"}}) {
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
            bytes.replace(at, std::strlen(to), to);
    }
    writeTestFile(path("scan/locked.zip"), bytes);
    for (const auto& [name, content] : users)
        writeTestFile(path("scan/" + name), content);
    setMtime(path("scan/LICENSE"), ::time(nullptr) + 5 * 3600);
    ASSERT_EQ(::chmod(path("scan/same.txt").c_str(), 0600), 0);
    const Kept licence = kept(path("scan/LICENSE"));
    const Kept same = kept(path("scan/same.txt"));

    Settings s;
    s.password = "wrong";
    std::vector<std::string> log = restart(s);
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/locked.zip") + " 失败"), 1u) << last.err;
    EXPECT_FALSE(pathExists(path("scan/abs/x.txt")));
    EXPECT_FALSE(pathExists(path("scan/up.txt")));
    expectKept(path("scan/LICENSE"), licence);
    expectKept(path("scan/same.txt"), same);

    s.password = "right";
    log = restart(s);
    EXPECT_TRUE(contains(log, "解压完成: locked.zip → " + path("scan"))) << last.err;
    expectComplete(path("scan"), {{"abs/x.txt", "absolute\n"}, {"up.txt", "up\n"}});
    expectKept(path("scan/LICENSE"), licence);
    expectKept(path("scan/same.txt"), same);
}

// 7. An archive whose name is not UTF-8 (GBK bytes) has its record, and
// its half-filled folder is finished by the next start.
TEST_F(LongUserCrash, NameInAnotherEncodingIsRecorded) {
    const std::string name = "\xb2\xe2\xca\xd4";  // "测试" in GBK
    const Entries entries = aroundBig();
    pack(path("gbk.zip"), entries);
    ASSERT_EQ(::rename(path("gbk.zip").c_str(), path("scan/" + name + ".zip").c_str()), 0);
    const std::string record =
        crashWhenWriting(Settings{}, inNewFolder(name + ".zip", "2-big.bin"));
    EXPECT_NE(record, "");
    EXPECT_EQ(countPrefix(logMessages(last.err), "警告: 无法写入解压记录"), 0u) << last.err;

    const std::vector<std::string> log = restart(Settings{});
    EXPECT_EQ(countPrefix(log, "清理未完成的解压: "), 1u) << last.err;
    EXPECT_EQ(countPrefix(log, "解压完成: "), 1u) << last.err;
    expectComplete(path("scan/" + name), entries);
    EXPECT_EQ(partialFolderIn(path("scan"), name + ".zip"), "");
    EXPECT_FALSE(pathExists(path(kRecord)));
}

// 10. The scan folder is reached through a link that the user points at
// another disk, holding folders of the same names, before the restart:
// nothing there is touched; pointed back, the half folder is finished.
TEST_F(LongUserCrash, ScanFolderLinkedElsewhereIsLeftAlone) {
    makeTestDirs(path("disk-a/dl"));
    makeTestDirs(path("disk-b/dl"));
    ASSERT_EQ(::symlink("disk-a", path("linked").c_str()), 0);
    const Entries entries = aroundBig();
    pack(path("disk-a/dl/flat.zip"), entries);
    Settings s;
    s.scanDirs = {"linked/dl"};
    const auto partialIn = [&](const std::string& disk) {
        return partialFolderIn(path(disk + "/dl"), "flat.zip");
    };
    crashWhenWriting(s, [&] {
        const std::string dir = partialIn("disk-a");
        return dir.empty() ? dir : dir + "/2-big.bin";
    });
    const std::string partial = partialIn("disk-a");
    ASSERT_NE(partial, "");
    const std::string partialName = partial.substr(partial.rfind('/') + 1);
    // The other disk, with the same names and the user's files in them.
    std::vector<std::pair<std::string, Kept>> users;
    for (const std::string& dir : {partialName, std::string("flat")}) {
        const std::string file = path("disk-b/dl/" + dir + "/2-big.bin");
        makeTestDirs(path("disk-b/dl/" + dir));
        writeTestFile(file, "the user's\n");
        users.emplace_back(file, kept(file));
    }
    const auto pointAt = [&](const std::string& disk) {
        ASSERT_EQ(::unlink(path("linked").c_str()), 0);
        ASSERT_EQ(::symlink(disk.c_str(), path("linked").c_str()), 0);
    };
    pointAt("disk-b");

    std::vector<std::string> log = restart(s);
    EXPECT_EQ(countPrefix(log, "警告: 暂时无法清理未完成的解压 "), 1u) << last.err;
    for (const auto& [file, before] : users)
        expectKept(file, before);
    EXPECT_TRUE(pathExists(path(kRecord)));

    pointAt("disk-a");
    log = restart(s);
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("linked/dl/flat"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("linked/dl/flat"))) << last.err;
    expectComplete(path("disk-a/dl/flat"), entries);
    EXPECT_EQ(partialIn("disk-a"), "");
    EXPECT_FALSE(pathExists(path(kRecord)));
}

class LongUserCrashMounted : public UserCrashBase {
  protected:
    void SetUp() override {
        UserCrashBase::SetUp();
        if (IsSkipped()) return;
        if (!privateMounts().empty()) GTEST_SKIP() << privateMounts();
    }
};

// 6. The disk of the scan folder is not mounted yet at the restart: the
// record stays, with one warning, and nothing is touched; once it is
// mounted, the next start settles it and the cut file ends complete.
TEST_F(LongUserCrashMounted, RecordWaitsForItsDisk) {
    makeTestDirs(path("disk"));
    auto disk = std::make_unique<Mounted>(path("disk"), path("scan"), nullptr, MS_BIND);
    const Entries entries = aroundBig();
    pack(path("scan/flat.zip"), entries);
    crashWhenWriting(Settings{}, inNewFolder("flat.zip", "2-big.bin"));
    disk.reset();
    ASSERT_FALSE(pathExists(path("scan/flat.zip")));

    std::vector<std::string> log = restart(Settings{});
    EXPECT_EQ(countPrefix(log, "警告: 暂时无法清理未完成的解压 "), 1u) << last.err;
    EXPECT_TRUE(pathExists(path(kRecord)));
    EXPECT_NE(partialFolderIn(path("disk"), "flat.zip"), "");

    disk = std::make_unique<Mounted>(path("disk"), path("scan"), nullptr, MS_BIND);
    log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan/flat"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("scan/flat"))) << last.err;
    expectComplete(path("scan/flat"), entries);
    EXPECT_EQ(partialFolderIn(path("scan"), "flat.zip"), "");
    EXPECT_FALSE(pathExists(path(kRecord)));
}

// 9. A file system mounted inside the half-filled folder before the
// restart, in a new folder's temporary one or in a folder of the archive in
// a folder that was there: its files stay, and the archive ends complete
// but for the folder the disk takes, which is reported.
TEST_F(LongUserCrashMounted, FilesOfADiskMountedInsideStay) {
    const Entries flat = aroundBig();
    pack(path("scan/flat.zip"), flat);
    crashWhenWriting(Settings{}, inNewFolder("flat.zip", "2-big.bin"));
    const std::string partial = partialFolderIn(path("scan"), "flat.zip");
    ASSERT_NE(partial, "");
    makeTestDirs(partial + "/usb");
    Mounted usb("tmpfs", partial + "/usb", "tmpfs", 0);
    writeTestFile(partial + "/usb/2-big.bin", "on the stick\n");
    const Kept stick = kept(partial + "/usb/2-big.bin");

    std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan/flat"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("scan/flat"))) << last.err;
    expectKept(partial + "/usb/2-big.bin", stick);
    expectComplete(path("scan/flat"), flat);

    // The archive lists pkg/sub/y.txt; the stick is mounted there after
    // the crash, with a file of that name made since.
    ASSERT_EQ(::unlink(path("scan/flat.zip").c_str()), 0);
    Entries inner = aroundBig("pkg/");
    inner.emplace_back("pkg/sub/y.txt", "the archive's y\n");
    pack(path("scan/nested.zip"), inner);
    crashWhenWriting(Settings{}, inNewFolder("nested.zip", "pkg/2-big.bin"));
    makeTestDirs(path("scan/pkg/sub"));
    Mounted inside("tmpfs", path("scan/pkg/sub"), "tmpfs", 0);
    writeTestFile(path("scan/pkg/sub/y.txt"), "y on the stick\n");
    const Kept y = kept(path("scan/pkg/sub/y.txt"));

    log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan"))) << last.err;
    // The folder the disk takes stays out, and says so.
    EXPECT_TRUE(contains(log, "处理 " + path("scan/nested.zip") + " 失败: " + path("scan/pkg/sub") +
                                  " 是另一个文件系统的挂载点，不是普通目录，"
                                  "压缩包中的 2 个条目没有解压到其中"))
        << last.err;
    EXPECT_FALSE(contains(log, "解压完成: nested.zip → " + path("scan"))) << last.err;
    expectKept(path("scan/pkg/sub/y.txt"), y);
    expectComplete(path("scan"), {inner.begin(), inner.end() - 1});
}

}  // namespace
}  // namespace wexlo::support
