// Ways an extractor that writes into the user's folders has cost users
// files, run against wexlo with Debian's 7-Zip: the user's changes during a
// failing or a successful run, odd entry names, a clock that is wrong, a
// record file an archive names, links and mounts at the target, a disk
// without birth times, and what a user does after a crash. None may lose a
// file of the user's, and none may end in "解压完成" with a broken file.

#include <sys/stat.h>

#include "e2e/crash_harness.h"
#include "support/scoped.h"

namespace wexlo::support {
namespace {

using Tree = std::map<std::string, std::string>;

// The archive's files at the target: each whole, or (for a name the user
// holds) the user's.
void expectWholeOrUsers(const Tree& now, const std::string& below, const Entries& entries,
                        const Tree& users) {
    for (const auto& [name, content] : entries) {
        const std::string key = below + "/" + name;
        const auto found = now.find(key);
        if (users.contains(key)) {
            EXPECT_TRUE(found != now.end() && found->second == users.at(key))
                << key << ": the user's version is gone";
        } else {
            EXPECT_TRUE(found != now.end() && found->second == content)
                << key << ": " << (found == now.end() ? "missing" : "not the archive's");
        }
    }
}

// Each "解压完成" names a target where the entries are whole (or the user's).
void expectCompletionsWhole(const std::vector<std::string>& log, const std::string& archive,
                            const Entries& entries, const Tree& users) {
    const std::string prefix = "解压完成: " + archive + " → ";
    for (const std::string& line : log) {
        if (!line.starts_with(prefix)) continue;
        const std::string target = line.substr(prefix.size());
        Tree usersThere;
        for (const auto& [key, content] : users) {
            if (key.starts_with(target + "/")) usersThere[key.substr(target.size())] = content;
        }
        expectWholeOrUsers(treeOf(target), "", entries, usersThere);
    }
}

// A tree with the paths made absolute under `dir`.
Tree under(const std::string& dir, const Tree& tree) {
    Tree out;
    for (const auto& [key, content] : tree)
        out[dir + key] = content;
    return out;
}

class UserFaults : public UserCrashBase {
  protected:
    // Lets the stopped 7-Zip go on and wexlo finish its pass.
    std::vector<std::string> goOn(std::unique_ptr<Child> wexlo, pid_t sevenZip) {
        ::kill(sevenZip, SIGCONT);
        return finishPass(*wexlo);
    }

    // Stops 7-Zip once it writes `file` of the archive.
    std::pair<std::unique_ptr<Child>, pid_t> stopAtEntry(const Settings& s,
                                                         const std::string& archive,
                                                         const std::string& file,
                                                         const std::string& dir = "scan") {
        auto stopped = stopWhen(s, [&] {
            const std::string f = inNewFolder(archive, file, dir)();
            return !f.empty() && pathExists(f);
        });
        EXPECT_GT(stopped.second, 0);
        return stopped;
    }
};

// ---------------------------------------------------------------------------
// The user changes the folder while a run goes on, one that fails on a
// corrupt entry or one that succeeds: whatever the user left stays, and the
// run adds the archive's files whole or nothing.

struct DuringARun {
    const char* name;
    bool corrupt;
    bool overwrite;
    // Makes the user's files in `scan` before the run.
    std::function<void(const std::string& scan)> before;
    // What the user does while 7-Zip writes.
    std::function<void(const std::string& scan)> during;
};

void oldFile(const std::string& file, const std::string& content) {
    writeTestFile(file, content);
    setMtime(file, 978307200);  // 2001
}

// Saved again as it was, by an editor that writes a new file and renames it.
void resave(const std::string& file) {
    appendAsUser(file, "", Save::ByRename);
}

const DuringARun kDuringARun[] = {
    {"ShortensAFileOfAnEntrysName", true, false,
     [](const std::string& scan) {
         writeTestFile(scan + "/pkg/notes.txt", "the user's notes, long for now\n");
     },
     [](const std::string& scan) {
         ASSERT_EQ(::truncate((scan + "/pkg/notes.txt").c_str(), 10), 0);
     }},
    {"CorrectsAFileOfAnEntrysNameInPlace", true, false,
     [](const std::string& scan) { writeTestFile(scan + "/pkg/notes.txt", "teh notes\n"); },
     [](const std::string& scan) {
         const int fd = ::open((scan + "/pkg/notes.txt").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::pwrite(fd, "the", 3, 0), 3);
         ::close(fd);
     }},
    {"CreatesAFileNamedLikeALaterEntry", true, false, [](const std::string&) {},
     [](const std::string& scan) {
         writeTestFile(scan + "/pkg/zz-later.txt", "the user's, made meanwhile\n");
     }},
    {"ResavesOldFilesNamedLikeAnEntryWithABackslash", true, false,
     [](const std::string& scan) {
         oldFile(scan + "/pkg/old.txt", "the user's old file\n");
         oldFile(scan + "/pkg\\old.txt", "the user's file of the stored name\n");
     },
     [](const std::string& scan) {
         resave(scan + "/pkg/old.txt");
         resave(scan + "/pkg\\old.txt");
     }},
    {"ResavesAnOldFileWithOverwrite", true, true,
     [](const std::string& scan) { oldFile(scan + "/pkg/old.txt", "the user's old file\n"); },
     [](const std::string& scan) {
         writeTestFile(scan + "/pkg/old.txt", "the user's old file\n");
     }},
    {"SavesByRenameDuringASuccessfulRun", false, false,
     [](const std::string& scan) { writeTestFile(scan + "/pkg/notes.txt", "my notes\n"); },
     [](const std::string& scan) {
         appendAsUser(scan + "/pkg/notes.txt", "and more\n", Save::ByRename);
     }},
    {"SavesByRenameShorterDuringASuccessfulRun", false, false,
     [](const std::string& scan) { writeTestFile(scan + "/pkg/notes.txt", "my long notes\n"); },
     [](const std::string& scan) {
         appendAsUser(scan + "/pkg/notes.txt", "short\n", Save::ByRenameShorter);
     }},
};

class LongUserFaultsDuringARun : public UserFaults,
                                 public ::testing::WithParamInterface<DuringARun> {};

TEST_P(LongUserFaultsDuringARun, TheUsersVersionStays) {
    const DuringARun& c = GetParam();
    // "pkg_old.txt" is stored as "pkg\old.txt", a name 7-Zip may write either way.
    const Entries entries = {{"pkg/1.txt", "first\n"},
                             {"pkg/notes.txt", "the archive's notes\n"},
                             {"pkg/old.txt", "the archive's old.txt\n"},
                             {"pkg_old.txt", "the archive's pkg\\old.txt\n"},
                             {"pkg/zz-big.bin", big()},
                             {"pkg/zz-later.txt", "the archive's later\n"}};
    pack(path("scan/bundle.zip"), entries);
    std::string bytes = readTestFile(path("scan/bundle.zip"));
    for (size_t at = bytes.find("pkg_old.txt"); at != std::string::npos;
         at = bytes.find("pkg_old.txt", at))
        bytes[at + 3] = '\\';
    writeTestFile(path("scan/bundle.zip"), bytes);
    if (c.corrupt) corrupt(path("scan/bundle.zip"), big(), 1000);
    makeTestDirs(path("scan/pkg"));
    writeTestFile(path("scan/mine.txt"), "the user's own\n");
    c.before(path("scan"));

    Settings s;
    s.overwrite = c.overwrite;
    auto [wexlo, sevenZip] = stopAtEntry(s, "bundle.zip", "pkg/zz-big.bin");
    ASSERT_GT(sevenZip, 0);
    c.during(path("scan"));
    Tree users = treeOf(path("scan"));
    users.erase("/bundle.zip");
    const std::vector<std::string> log = goOn(std::move(wexlo), sevenZip);

    const Tree now = treeOf(path("scan"));
    if (c.corrupt) {
        EXPECT_EQ(countPrefix(log, "处理 " + path("scan/bundle.zip") + " 失败: 7z 解压失败: "), 1u)
            << last.err;
        EXPECT_EQ(countPrefix(log, "解压完成"), 0u) << last.err;
        Tree expected = users;
        expected["/bundle.zip"] = readTestFile(path("scan/bundle.zip"));
        EXPECT_TRUE(now == expected) << "the failed run changed the folder";
    } else {
        EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;
        for (const auto& [key, content] : users)
            EXPECT_TRUE(now.contains(key) && now.at(key) == content) << key;
        expectWholeOrUsers(now, "", {entries[0], entries[4], entries[5]}, users);
    }
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LongUserFaults, LongUserFaultsDuringARun, ::testing::ValuesIn(kDuringARun),
                         [](const ::testing::TestParamInfo<DuringARun>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Wexlo's clock an hour behind or ahead of the file system's times: the
// user's note, saved a minute before the run, has times in Wexlo's future or
// past. A wrong password leaves nothing at the target, not even empty files;
// a crash with the right one is finished whole at the next start.

const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

class LongUserFaultsClock : public UserFaults, public ::testing::WithParamInterface<int> {};

TEST_P(LongUserFaultsClock, NothingEmptyOrCutReachesTheTarget) {
    if (::access(kFaketime, R_OK) != 0) GTEST_SKIP() << "no " << kFaketime << " (faketime)";
    launch_.env = {{"LD_PRELOAD", kFaketime},
                   {"FAKETIME", (GetParam() > 0 ? "+" : "") + std::to_string(GetParam())},
                   {"DONT_FAKE_MONOTONIC", "1"}};
    const Entries entries = {{"pkg/1.txt", "first\n"},
                             {"pkg/notes.md", "the archive's notes\n"},
                             {"pkg/2-big.bin", big()},
                             {"pkg/3.txt", "last\n"}};
    pack(path("scan/locked.zip"), entries, {"-pright"});
    makeTestDirs(path("scan/pkg"));
    writeTestFile(path("scan/pkg/notes.md"), "the user's note\n");
    setMtime(path("scan/pkg/notes.md"), ::time(nullptr) - 60);
    const Tree before = treeOf(path("scan"));
    Tree users = under(path("scan"), before);
    users.erase(path("scan/locked.zip"));

    Settings s;
    s.sevenZip = WEXLO_UNPRELOADED_7Z;  // faketime is for wexlo's clock only
    s.password = "wrong";
    std::vector<std::string> log = restart(s);
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/locked.zip") + " 失败: 7z 解压失败: "), 1u)
        << last.err;
    EXPECT_TRUE(treeOf(path("scan")) == before) << "the wrong password left files";

    s.password = "right";
    crashWhenWriting(s, inNewFolder("locked.zip", "pkg/2-big.bin"));
    EXPECT_TRUE(treeOf(path("scan")) == before) << "a cut file reached the target";
    log = restart(s);
    EXPECT_TRUE(contains(log, "解压完成: locked.zip → " + path("scan"))) << last.err;
    expectWholeOrUsers(under(path("scan"), treeOf(path("scan"))), path("scan"), entries, users);
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LongUserFaults, LongUserFaultsClock, ::testing::Values(-3600, 3600),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? "HourBehind" : "HourAhead";
                         });

// ---------------------------------------------------------------------------
// Entry names that end in a carriage return or hold a line feed, beside the
// user's files of the names they would be cut to: the user's stay, and the
// archive's arrive whole under their own names or not at all.

enum class Run { Succeeds, Fails, CrashesThenRestarts };

class LongUserFaultsOddNames : public UserFaults, public ::testing::WithParamInterface<Run> {};

TEST_P(LongUserFaultsOddNames, NoBrokenCopyReachesTheTarget) {
    const Entries entries = {{"proj/1.txt", "first\n"},
                             {"proj/notes.md\r", "the archive's notes\n"},
                             {"proj/a\nb.txt", "the archive's a-b\n"},
                             {"proj/zz-big.bin", big()}};
    pack(path("scan/odd.zip"), entries);
    if (GetParam() == Run::Fails) corrupt(path("scan/odd.zip"), big(), 1000);
    // The listing may not show where 7-Zip writes these: the user's files are
    // beside both places the archive can go to.
    for (const std::string dir : {"scan/proj", "scan/odd/proj"}) {
        makeTestDirs(path(dir));
        writeTestFile(path(dir + "/notes.md"), "the user's notes\n");
        writeTestFile(path(dir + "/a"), "the user's a\n");
        writeTestFile(path(dir + "/b.txt"), "the user's b\n");
    }
    const Tree before = treeOf(path("scan"));
    Tree users = under(path("scan"), before);
    users.erase(path("scan/odd.zip"));
    Settings s;
    s.skipIfExist = false;

    if (GetParam() == Run::CrashesThenRestarts) {
        crashWhenWriting(s, [&] {
            const std::string folder = partialFolderIn(path("scan"), "odd.zip");
            return folder.empty() ? folder : folder + "/proj/zz-big.bin";
        });
        EXPECT_TRUE(treeOf(path("scan")) == before) << "a cut file reached the target";
    }
    const std::vector<std::string> log = restart(s);
    const Tree now = treeOf(path("scan"));
    for (const auto& [key, content] : users)
        EXPECT_TRUE(now.contains(key.substr(path("scan").size())) &&
                    now.at(key.substr(path("scan").size())) == content)
            << key;
    if (GetParam() == Run::Fails) {
        EXPECT_EQ(countPrefix(log, "处理 " + path("scan/odd.zip") + " 失败: 7z 解压失败: "), 1u)
            << last.err;
        EXPECT_TRUE(now == before);
    } else {
        EXPECT_EQ(countPrefix(log, "解压完成: odd.zip → "), 1u) << last.err;
        expectCompletionsWhole(log, "odd.zip", entries, users);
    }
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LongUserFaults, LongUserFaultsOddNames,
                         ::testing::Values(Run::Succeeds, Run::Fails, Run::CrashesThenRestarts),
                         [](const ::testing::TestParamInfo<Run>& info) {
                             return info.param == Run::Succeeds ? "Succeeds"
                                    : info.param == Run::Fails  ? "Fails"
                                                                : "CrashesThenRestarts";
                         });

// ---------------------------------------------------------------------------
// The working directory is the scan folder, and an archive there holds links
// named like Wexlo's record files that point at a file of the user's: it is
// never written, through a run, a crash and the starts after it.

using LongUserFaultsRecordNames = UserFaults;

TEST_F(LongUserFaultsRecordNames, LinksNamedLikeTheRecordAreNeverWrittenThrough) {
    makeTestDirs(path("mine"));
    const std::string diary = path("mine/diary.txt");
    writeTestFile(diary, "the user's diary\n");
    const std::string src = path("links-src");
    makeTestDirs(src + "/pkg");
    writeTestFile(src + "/pkg/1.txt", "first\n");
    writeTestFile(src + "/pkg/2-big.bin", big());
    for (const char* name : {"wexlo-pending.json", "wexlo-pending.json.tmp", "wexlo-pending.lock"})
        ASSERT_EQ(::symlink(diary.c_str(), (src + "/" + name).c_str()), 0);
    makeArchive(path("links.7z"), {src + "/*"}, {"-t7z", "-mx0"});
    const auto unchanged = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(diary.c_str(), &st), 0);
        return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + " " + readTestFile(diary);
    };
    const std::string stamp = unchanged();
    Settings s;
    s.scanDirs = {"."};

    crashWhenWriting(s, [&] {
        const std::string folder = partialFolderIn(work.path(), "links.7z");
        return folder.empty() ? folder : folder + "/pkg/2-big.bin";
    });
    EXPECT_EQ(unchanged(), stamp);
    std::vector<std::string> log = restart(s);
    EXPECT_TRUE(contains(log, "解压完成: links.7z → " + work.path())) << last.err;
    EXPECT_EQ(readTestFile(path("pkg/2-big.bin")), big());
    EXPECT_EQ(unchanged(), stamp);
    log = restart(s);
    EXPECT_EQ(unchanged(), stamp);
    EXPECT_EQ(countPrefix(log, "警告: 无法"), 0u) << last.err;
    EXPECT_EQ(workFoldersUnder(work.path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The output reached through a link or a mount point: nothing is written
// through it, and the user's files there stay.

struct ThroughALink {
    const char* name;
    bool innerFolder;  // the archive has "inner/", else it goes to scan/flat
    bool overwrite;
    std::string scanDir;
    bool mount;  // a file system mounted there, else a link to "elsewhere"
    // What the pass logs, with @ for the work folder's path.
    std::string logged;
};

const ThroughALink kThroughALink[] = {
    {"LinkedTarget", false, false, "scan", false,
     "处理 @/scan/flat.zip 失败: 创建输出目录失败: @/scan/flat: "
     "是链接或另一个文件系统的挂载点，不是普通目录"},
    {"LinkedTargetWithTheScanFolderGivenWithASlash", false, true, "scan/", false,
     "处理 @/scan/flat.zip 失败: 创建输出目录失败: @/scan/flat: "
     "是链接或另一个文件系统的挂载点，不是普通目录"},
    {"MountedTarget", false, false, "scan", true,
     "处理 @/scan/flat.zip 失败: 创建输出目录失败: @/scan/flat: "
     "是链接或另一个文件系统的挂载点，不是普通目录"},
    // The inner folder stays out, and says so: no "解压完成".
    {"LinkedInnerFolder", true, false, "scan", false,
     "处理 @/scan/nested.zip 失败: @/scan/inner 是链接，不是普通目录，"
     "压缩包中的 3 个条目没有解压到其中"},
    {"LinkedInnerFolderWithOverwrite", true, true, "scan/", false,
     "处理 @/scan/nested.zip 失败: @/scan/inner 是链接，不是普通目录，"
     "压缩包中的 3 个条目没有解压到其中"},
    {"MountedInnerFolderWithOverwrite", true, true, "scan", true,
     "处理 @/scan/nested.zip 失败: @/scan/inner 是另一个文件系统的挂载点，不是普通目录，"
     "压缩包中的 3 个条目没有解压到其中"},
};

class LongUserFaultsThroughALink : public UserFaults,
                                   public ::testing::WithParamInterface<ThroughALink> {};

TEST_P(LongUserFaultsThroughALink, NothingIsWrittenThroughIt) {
    const ThroughALink& c = GetParam();
    const std::string at = path(c.innerFolder ? "scan/inner" : "scan/flat");
    const std::string elsewhere = c.mount ? at : path("elsewhere");
    std::unique_ptr<Mounted> mounted;
    if (c.mount) {
        if (!privateMounts().empty()) GTEST_SKIP() << privateMounts();
        makeTestDirs(at);
        mounted = std::make_unique<Mounted>("tmpfs", at, "tmpfs", 0);
    } else {
        makeTestDirs(elsewhere);
        ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0);
    }
    writeTestFile(elsewhere + "/1.txt", "the user's 1\n");
    writeTestFile(elsewhere + "/2.txt", "the user's 2\n");
    const Tree theirs = treeOf(elsewhere);
    const Entries flat = {{"1.txt", "the archive's 1\n"}, {"3.txt", "the archive's 3\n"}};
    const Entries nested = {{"inner/1.txt", "the archive's 1\n"},
                            {"inner/3.txt", "the archive's 3\n"},
                            {"top.txt", "the archive's top\n"}};
    pack(path(c.innerFolder ? "scan/nested.zip" : "scan/flat.zip"), c.innerFolder ? nested : flat);
    const Tree before = treeOf(path("scan"));

    Settings s;
    s.scanDirs = {c.scanDir};
    s.skipIfExist = false;
    s.overwrite = c.overwrite;
    const std::vector<std::string> log = restart(s);
    std::string logged = c.logged;
    for (size_t i = logged.find('@'); i != std::string::npos; i = logged.find('@'))
        logged.replace(i, 1, work.path());
    EXPECT_TRUE(contains(log, logged)) << last.err;
    EXPECT_TRUE(treeOf(elsewhere) == theirs) << "written through " << at;
    Tree expected = before;
    if (c.innerFolder) expected["/top.txt"] = "the archive's top\n";
    EXPECT_TRUE(treeOf(path("scan")) == expected);
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LongUserFaults, LongUserFaultsThroughALink,
                         ::testing::ValuesIn(kThroughALink),
                         [](const ::testing::TestParamInfo<ThroughALink>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Killed while 7-Zip writes, then the user (or the system) changes what the
// record names before the next starts: no cut file ever appears under its
// final name, a "解压完成" is always whole, and Wexlo's folder that nothing
// settles is named and kept.

struct AfterACrash {
    const char* name;
    // Run in the working directory.
    std::function<void()> mishap;
    // Where the archive is after the mishap, and the folder it was in, below "scan".
    std::string archive;
    std::string folder;
    // Whether the crash's folder is kept (with a warning) or settled.
    bool kept;
    // The start of the first start's line about the record, with @ for the
    // work folder's path and % for the crash's temporary folder's path.
    std::string logged;
};

const AfterACrash kAfterACrash[] = {
    {"ArchiveTouched", [] { ASSERT_EQ(::utimensat(AT_FDCWD, "scan/dl/flat.zip", nullptr, 0), 0); },
     "dl/flat.zip", "dl", true,
     "警告: 压缩包 @/scan/dl/flat.zip 已不存在或已被替换，保留未完成的解压 % 中的全部文件"},
    {"ArchiveRenamed", [] { ASSERT_EQ(::rename("scan/dl/flat.zip", "scan/dl/renamed.zip"), 0); },
     "dl/renamed.zip", "dl", true,
     "警告: 压缩包 @/scan/dl/flat.zip 已不存在或已被替换，保留未完成的解压 % 中的全部文件"},
    {"ArchiveMovedElsewhere",
     [] {
         makeTestDirs("scan/other");
         ASSERT_EQ(::rename("scan/dl/flat.zip", "scan/other/flat.zip"), 0);
     },
     "other/flat.zip", "dl", true,
     "警告: 压缩包 @/scan/dl/flat.zip 已不存在或已被替换，保留未完成的解压 % 中的全部文件"},
    {"ItsFolderRenamed", [] { ASSERT_EQ(::rename("scan/dl", "scan/dl2"), 0); }, "dl2/flat.zip",
     "dl2", true, "警告: 暂时无法清理未完成的解压 %，保留其中的全部文件，稍后重试: "},
    {"RecordCutShort",
     [] {
         const std::string record = readTestFile("wexlo-pending.json");
         writeTestFile("wexlo-pending.json", record.substr(0, record.size() / 2));
     },
     "dl/flat.zip", "dl", true,
     "警告: 无法读取解压记录 wexlo-pending.json，已改名为 wexlo-pending.json."},
    {"WorkingDirectoryReadOnly", [] { ASSERT_EQ(::chmod(".", 0555), 0); }, "dl/flat.zip", "dl",
     false, "清理未完成的解压: @/scan/dl/flat"},
};

class LongUserFaultsAfterACrash : public UserFaults,
                                  public ::testing::WithParamInterface<AfterACrash> {};

TEST_P(LongUserFaultsAfterACrash, NoCutFileUnderItsFinalName) {
    const AfterACrash& c = GetParam();
    const bool readOnly = std::string(c.name) == "WorkingDirectoryReadOnly";
    if (readOnly) {
        launch_.program = permissionBoundProgram();
        if (launch_.program.empty()) GTEST_SKIP() << "no setpriv to drop root's rights";
    }
    const Entries entries = aroundBig();
    makeTestDirs(path("scan/dl"));
    pack(path("scan/dl/flat.zip"), entries);
    writeTestFile(path("scan/dl/mine.txt"), "the user's\n");
    crashWhenWriting(Settings{}, inNewFolder("flat.zip", "2-big.bin", "scan/dl"));
    const std::string partial = partialFolderIn(path("scan/dl"), "flat.zip");
    ASSERT_NE(partial, "");
    const std::string record = readTestFile(path(kRecord));
    {
        const ScopedCwd cwd(work.path());
        c.mishap();
    }
    // Where the crash's folder and the user's file are now.
    const std::string folder = path("scan/" + c.folder);
    const std::string partialNow = folder + partial.substr(partial.rfind('/'));
    const Tree cut = treeOf(partialNow);
    const std::string archiveName = c.archive.substr(c.archive.find('/') + 1);
    std::string logged = c.logged;
    for (size_t i = logged.find('@'); i != std::string::npos; i = logged.find('@'))
        logged.replace(i, 1, work.path());
    for (size_t i = logged.find('%'); i != std::string::npos; i = logged.find('%'))
        logged.replace(i, 1, partial);

    for (int start = 0; start < 2; ++start) {
        auto child = launch(Settings{});
        const std::vector<std::string> log = finishPass(*child);
        // No file under its final name is ever a cut one.
        for (const auto& [key, content] : treeOf(path("scan"))) {
            if (key.ends_with("/2-big.bin")) {
                EXPECT_TRUE(content == big()) << key << " is cut";
            }
        }
        expectCompletionsWhole(log, archiveName, entries, {});
        EXPECT_EQ(countPrefix(log, "解压完成: " + archiveName), start == 0 ? 1u : 0u) << last.err;
        EXPECT_EQ(readTestFile(folder + "/mine.txt"), "the user's\n");
        if (c.kept) {
            // The crash's folder, with the cut file in it, stays where it is.
            EXPECT_TRUE(treeOf(partialNow) == cut) << partialNow;
            EXPECT_EQ(countPrefix(log, "警告: 临时目录 " + partialNow + " 不属于任何解压记录"), 1u)
                << last.err;
        } else {
            EXPECT_FALSE(pathExists(partialNow));
        }
        if (!readOnly) {
            EXPECT_EQ(countPrefix(log, "警告: 无法写入解压记录"), 0u) << last.err;
        }
        if (start == 0) {
            EXPECT_EQ(countPrefix(log, logged), 1u) << logged << "\n" << last.err;
        }
    }
    if (std::string(c.name) == "RecordCutShort") {
        // Set aside under a new name, as it was.
        std::vector<std::string> aside;
        for (const auto& [key, content] : treeOf(work.path())) {
            if (key.starts_with("/wexlo-pending.json.") && key.ends_with(".bad"))
                aside.push_back(content);
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0], record.substr(0, record.size() / 2));
    }
    if (std::string(c.name) == "ItsFolderRenamed") {
        // Still waiting for its folder.
        EXPECT_EQ(readTestFile(path(kRecord)), record);
    }
    if (readOnly) ::chmod(work.path().c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(LongUserFaults, LongUserFaultsAfterACrash,
                         ::testing::ValuesIn(kAfterACrash),
                         [](const ::testing::TestParamInfo<AfterACrash>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// A file system without birth times (ramfs) or with them (tmpfs), mounted
// as the scan folder: a crash is finished whole, a failing archive leaves
// nothing, and a file the user made meanwhile stays.

class LongUserFaultsFileSystem : public UserFaults,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(LongUserFaultsFileSystem, CompleteOrNothing) {
    if (!privateMounts().empty()) GTEST_SKIP() << privateMounts();
    Mounted disk(GetParam(), path("scan"), GetParam(), 0);
    const Entries good = aroundBig("pkg/");
    pack(path("scan/good.zip"), good);
    const std::string broken = randomBytes(1 << 20, 3);
    pack(path("scan/bad.zip"), {{"x.txt", "x\n"}, {"y.bin", broken}});
    corrupt(path("scan/bad.zip"), broken, 1000);
    makeTestDirs(path("scan/pkg"));
    writeTestFile(path("scan/pkg/notes.txt"), "the user's notes\n");

    crashWhenWriting(Settings{}, inNewFolder("good.zip", "pkg/2-big.bin"));
    writeTestFile(path("scan/pkg/3.txt"), "the user's 3, made after the crash\n");
    Tree users = under(path("scan"), treeOf(path("scan")));
    users.erase(path("scan/good.zip"));
    users.erase(path("scan/bad.zip"));

    const std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: good.zip → " + path("scan"))) << last.err;
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/bad.zip") + " 失败: 7z 解压失败: "), 1u)
        << last.err;
    expectWholeOrUsers(under(path("scan"), treeOf(path("scan"))), path("scan"), good, users);
    EXPECT_FALSE(pathExists(path("scan/bad")));
    EXPECT_EQ(readTestFile(path("scan/pkg/notes.txt")), "the user's notes\n");
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LongUserFaults, LongUserFaultsFileSystem,
                         ::testing::Values("ramfs", "tmpfs"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// ---------------------------------------------------------------------------
// A second Wexlo in the same working directory stops at once, and leaves
// the first one's running extraction alone.

using LongUserFaultsTwoWexlos = UserFaults;

TEST_F(LongUserFaultsTwoWexlos, TheSecondStopsAndTheFirstFinishes) {
    const Entries entries = aroundBig();
    pack(path("scan/flat.zip"), entries);
    auto [first, sevenZip] = stopAtEntry(Settings{}, "flat.zip", "2-big.bin");
    ASSERT_GT(sevenZip, 0);
    const std::string partial = partialFolderIn(path("scan"), "flat.zip");
    const std::string record = readTestFile(path(kRecord));

    const RunOutput second = runChild(WEXLO_BINARY, options());
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_TRUE(contains(logMessages(second.err), "另一个 Wexlo 正在使用工作目录 " + work.path()))
        << second.err;
    EXPECT_EQ(readTestFile(path(kRecord)), record);
    EXPECT_TRUE(pathExists(partial));

    const std::vector<std::string> log = goOn(std::move(first), sevenZip);
    EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("scan/flat"))) << last.err;
    expectComplete(path("scan/flat"), entries);
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
    EXPECT_FALSE(pathExists(path(kRecord)));
}

}  // namespace
}  // namespace wexlo::support
