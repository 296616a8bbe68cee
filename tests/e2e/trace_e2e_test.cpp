// What wexlo does to the disk, seen from outside: it runs under strace with
// Debian's 7-Zip, and every removal, truncation, write and replacing rename
// it makes must fall on a folder or record file of its own; 7-Zip writes
// inside its output folder only. The user's files end as the user left them
// and the archive's files whole.

#include <set>

#include "e2e/syscall_trace.h"
#include "platform/path.h"

namespace wexlo::support {
namespace {

// Long: wexlo and Debian's 7-Zip run under strace, which slows every call
// several times over; the sanitizer run leaves these out.
class LongTraced : public UserCrashBase {
  protected:
    void SetUp() override {
        UserCrashBase::SetUp();
        if (IsSkipped()) return;
        if (!straceUnavailable().empty()) GTEST_SKIP() << straceUnavailable();
        launch_ = tracedLaunch(path("traced.sh"));
    }

    // The next runs' calls go to a new file, returned.
    std::string traceTo(const std::string& name) {
        const std::string file = path(name);
        launch_.env = {{"WEXLO_TRACE", file}};
        return file;
    }

    // Nothing but Wexlo's own was changed, and the trace saw 7-Zip write.
    TraceReport expectOwnChangesOnly(const std::string& trace,
                                     const std::vector<std::string>& replaceable = {}) {
        const TraceReport report = checkTrace(trace, work.path(), replaceable);
        EXPECT_TRUE(report.faults.empty()) << trace << ":\n" << faultLines(report);
        EXPECT_GT(report.sevenZipWrites, 0u) << trace << ": no 7-Zip write seen";
        return report;
    }
};

// An archive with an inner folder fails on a corrupt entry, beside a folder
// of that name holding the user's files, one named like an entry.
TEST_F(LongTraced, FailingExtractionIntoAFolderThatExists) {
    const std::string broken = randomBytes(1 << 20, 5);
    pack(path("scan/bundle.zip"), {{"readme.txt", "the archive's readme\n"},
                                   {"pkg/1.txt", "first\n"},
                                   {"pkg/mine.txt", "the archive's mine\n"},
                                   {"pkg/zz-broken.bin", broken}});
    corrupt(path("scan/bundle.zip"), broken, 1000);
    makeTestDirs(path("scan/pkg"));
    writeTestFile(path("scan/pkg/mine.txt"), "the user's mine\n");
    writeTestFile(path("scan/pkg/other.txt"), "the user's other\n");
    writeTestFile(path("scan/notes.txt"), "the user's notes\n");
    const auto before = treeOf(path("scan"));

    const std::string trace = traceTo("trace.txt");
    const std::vector<std::string> log = restart(Settings{});
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/bundle.zip") + " 失败: 7z 解压失败: "), 1u)
        << last.err;
    EXPECT_EQ(countPrefix(log, "解压完成"), 0u) << last.err;
    EXPECT_EQ(treeOf(path("scan")), before);
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
    const TraceReport report = expectOwnChangesOnly(trace);
    EXPECT_GT(report.ownChanges, 0u) << "the failed run's folder was never removed";
}

// A flush that fails (an I/O error) fails the extraction as any failure
// does: nothing is renamed complete or moved in, the folder goes, and the
// user's files stay as they were.
TEST_F(LongTraced, AFailedFlushFailsTheExtraction) {
    pack(path("scan/bundle.zip"), {{"pkg/a.txt", "a\n"}, {"pkg/b.txt", "b\n"}});
    writeTestFile(path("scan/notes.txt"), "the user's notes\n");
    const auto before = treeOf(path("scan"));
    launch_ = tracedLaunch(path("traced-eio.sh"), {"fdatasync:error=EIO:when=1"});
    const std::string trace = traceTo("trace.txt");
    const std::vector<std::string> log = restart(Settings{});
    EXPECT_EQ(
        countPrefix(log, "处理 " + path("scan/bundle.zip") + " 失败: 写入磁盘失败: fdatasync "), 1u)
        << last.err;
    EXPECT_EQ(countPrefix(log, "解压完成"), 0u) << last.err;
    EXPECT_EQ(treeOf(path("scan")), before);
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
    EXPECT_FALSE(pathExists(path(kRecord)));
    for (const TracedCall& call : readTrace(trace)) {
        EXPECT_FALSE(call.name == "renameat2" &&
                     call.line.find("/.wexlo-complete-") != std::string::npos)
            << call.line;
    }
    expectOwnChangesOnly(trace);
}

// The records' file that cannot be flushed is named by its name alone, as
// everywhere in the log, whichever folder Wexlo's own is.
TEST_F(LongTraced, AFailedFlushOfTheRecordsNamesThemByTheirName) {
    pack(path("scan/bundle.zip"), {{"pkg/a.txt", "a\n"}});
    launch_ = tracedLaunch(path("traced-eio.sh"), {"fdatasync:error=EIO:when=1"}, kBusyMeminfo,
                           path(kRecord));
    traceTo("trace.txt");
    const std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "处理 " + path("scan/bundle.zip") +
                                  " 失败: 写入磁盘失败: fdatasync wexlo-pending.json: "
                                  "Input/output error"))
        << last.err;
}

// A power cut cannot be simulated; the trace shows the order that makes one
// harmless: every file and folder 7-Zip made is flushed by Wexlo before its
// folder is renamed complete (each on its own beside a running download,
// with the whole file system where nothing else waits), and every rename to
// a final name comes after.
class LongTracedOrder : public LongTraced, public ::testing::WithParamInterface<bool> {};

TEST_P(LongTracedOrder, NoFinalNameComesBeforeTheFlushOfItsData) {
    const bool quiet = GetParam();
    launch_ = tracedLaunch(path("traced-order.sh"), {}, quiet ? kQuietMeminfo : kBusyMeminfo);
    pack(path("scan/bundle.zip"), {{"c.txt", "c\n"},
                                   {"pkg/a.txt", "a\n"},
                                   {"pkg/big.bin", randomBytes(1 << 20, 3)},
                                   {"pkg/sub/b.txt", "b\n"}});
    const std::string trace = traceTo("trace.txt");
    const std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;

    std::set<std::string> written;  // by 7-Zip, in the partial folder
    std::set<std::string> flushed;  // by Wexlo
    bool wholeFlushed = false;
    bool complete = false;
    size_t finalRenames = 0;
    const std::vector<TracedCall> calls = readTrace(trace);
    for (const TracedCall& call : calls) {
        const auto arg = [&](size_t i) { return i < call.args.size() ? call.args[i] : ""; };
        const std::string& n = call.name;
        if (call.bySevenZip) {
            std::string made;
            if (n == "openat" && arg(2).find("O_CREAT") != std::string::npos) {
                made = tracePath(arg(0), arg(1), work.path());
            } else if (n == "mkdir") {
                made = tracePath("", arg(0), work.path());
            } else if (n == "mkdirat") {
                made = tracePath(arg(0), arg(1), work.path());
            }
            if (hasElementStarting(made, ".wexlo-partial-")) written.insert(made);
        } else if (n == "fdatasync" || n == "fsync") {
            flushed.insert(cleanTracePath(traceFdPath(arg(0))));
        } else if (n == "syncfs") {
            wholeFlushed = true;
            written.clear();
        } else if (n == "renameat2") {
            const std::string from = tracePath(arg(0), arg(1), work.path());
            const std::string to = tracePath(arg(2), arg(3), work.path());
            if (hasElementStarting(from, ".wexlo-partial-") &&
                hasElementStarting(to, ".wexlo-complete-")) {
                complete = true;
                for (const std::string& made : written)
                    EXPECT_TRUE(flushed.contains(made))
                        << made << " not flushed before " << call.line;
            } else if (!isWexlosOwn(to, work.path())) {
                EXPECT_TRUE(complete) << call.line;
                ++finalRenames;
            }
        }
    }
    EXPECT_EQ(wholeFlushed, quiet) << trace;
    // The four files and the two folders 7-Zip made, on their own.
    EXPECT_EQ(flushed.size() >= 6u, !quiet) << trace;
    EXPECT_TRUE(complete) << trace;
    EXPECT_GT(finalRenames, 0u) << trace;
}

INSTANTIATE_TEST_SUITE_P(LongTraced, LongTracedOrder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NothingElseUnwritten" : "BesideADownload";
                         });

// Killed while 7-Zip writes into a folder that exists; the user edits their
// file and saves one named like an entry; the next start finishes the job.
TEST_F(LongTraced, CrashIntoAFolderThatExistsThenAnEditAndARestart) {
    const Entries entries = {{"pkg/1.txt", "first\n"},
                             {"pkg/mine.txt", "the archive's mine\n"},
                             {"pkg/2-big.bin", big()},
                             {"pkg/3.txt", "last\n"}};
    pack(path("scan/bundle.zip"), entries);
    makeTestDirs(path("scan/pkg"));
    writeTestFile(path("scan/pkg/mine.txt"), "the user's mine\n");
    writeTestFile(path("scan/notes.txt"), "the user's notes\n");

    launch_ = tracedLaunch(path("traced-crash.sh"), {kHoldSevenZipMidWrite});
    const std::string crashTrace = traceTo("trace-crash.txt");
    crashWhenWriting(Settings{}, inNewFolder("bundle.zip", "pkg/2-big.bin"));
    launch_ = tracedLaunch(path("traced.sh"));
    EXPECT_FALSE(pathExists(path("scan/pkg/2-big.bin")));
    appendAsUser(path("scan/pkg/mine.txt"), "edited after the crash\n", Save::ByRename);
    writeTestFile(path("scan/pkg/3.txt"), "the user's own 3\n");
    const Kept mine = kept(path("scan/pkg/mine.txt"));
    const Kept three = kept(path("scan/pkg/3.txt"));
    const Kept notes = kept(path("scan/notes.txt"));

    const std::string restartTrace = traceTo("trace-restart.txt");
    const std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;
    expectKept(path("scan/pkg/mine.txt"), mine);
    expectKept(path("scan/pkg/3.txt"), three);
    expectKept(path("scan/notes.txt"), notes);
    expectComplete(path("scan"), {entries[0], entries[2]});
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
    EXPECT_FALSE(pathExists(path(kRecord)));
    expectOwnChangesOnly(crashTrace);
    const TraceReport restarted = expectOwnChangesOnly(restartTrace);
    EXPECT_GT(restarted.ownChanges, 0u) << "the crash's folder was never removed";
}

// A record that waits, its folder out of reach (a disk not mounted), may
// stand for whole files that only it lets a later start move in: while it
// waits, every version of the records' file is on the disk before it takes
// the old one's place, so a power cut cannot leave the file empty.
TEST_F(LongTraced, WhileARecordWaitsEachVersionIsFlushedBeforeItTakesThePlace) {
    const std::string away = path("away");
    const std::string id = R"({"device": 1, "file": 2, "size": 3, "mtime_ns": 4})";
    writeTestFile(path(kRecord), "[{\"archive\": \"" + away + "/x.zip\", \"target\": \"" + away +
                                     "/x\", \"output\": \"" + away +
                                     "/.wexlo-partial-x.zip-0badf00d\", \"archive_id\": " + id +
                                     ", \"output_id\": " + id + ", \"parent_id\": " + id + "}]");
    pack(path("scan/bundle.zip"), {{"pkg/a.txt", "a\n"}});

    const std::string trace = traceTo("trace.txt");
    const std::vector<std::string> log = restart(Settings{});
    EXPECT_EQ(countPrefix(log, "警告: 暂时无法清理未完成的解压 " + away), 1u) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;
    EXPECT_TRUE(readTestFile(path(kRecord)).find("0badf00d") != std::string::npos);

    size_t exchanges = 0;
    bool flushed = false;
    for (const TracedCall& call : readTrace(trace)) {
        if (call.bySevenZip) continue;
        const auto arg = [&](size_t i) { return i < call.args.size() ? call.args[i] : ""; };
        if (call.name == "openat" && arg(2).find("O_CREAT") != std::string::npos &&
            baseName(tracePath(arg(0), arg(1), work.path())).starts_with(kRecord + ".")) {
            flushed = false;
        } else if (call.name == "fdatasync" &&
                   baseName(traceFdPath(arg(0))).starts_with(kRecord + ".")) {
            flushed = true;
        } else if (call.name == "renameat2" &&
                   arg(4).find("RENAME_EXCHANGE") != std::string::npos &&
                   baseName(tracePath(arg(2), arg(3), work.path())) == kRecord) {
            ++exchanges;
            EXPECT_TRUE(flushed) << call.line;
        }
    }
    // The extraction's record, then the file without it.
    EXPECT_GE(exchanges, 2u) << trace;
}

// A successful extraction beside the user's files of entries' names: they
// stay, or with overwrite are replaced by the archive's, whole, by a rename.
class LongTracedSuccess : public LongTraced, public ::testing::WithParamInterface<bool> {};

TEST_P(LongTracedSuccess, BesideTheUsersFileOfAnEntrysName) {
    const bool overwrite = GetParam();
    const Entries entries = {{"readme.txt", "the archive's readme, longer\n"},
                             {"pkg/a.txt", "a\n"},
                             {"pkg/b.txt", "the archive's b\n"},
                             {"pkg/big.bin", randomBytes(3 << 20, 11)}};
    pack(path("scan/bundle.zip"), entries);
    makeTestDirs(path("scan/pkg"));
    writeTestFile(path("scan/readme.txt"), "the user's readme\n");
    writeTestFile(path("scan/pkg/b.txt"), "the user's b\n");
    writeTestFile(path("scan/notes.txt"), "the user's notes\n");
    const Kept readme = kept(path("scan/readme.txt"));
    const Kept b = kept(path("scan/pkg/b.txt"));
    const Kept notes = kept(path("scan/notes.txt"));

    Settings s;
    s.overwrite = overwrite;
    const std::string trace = traceTo("trace.txt");
    const std::vector<std::string> log = restart(s);
    EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;
    expectKept(path("scan/notes.txt"), notes);
    expectComplete(path("scan"), {entries[1], entries[3]});
    std::vector<std::string> replaceable;
    if (overwrite) {
        expectComplete(path("scan"), {entries[0], entries[2]});
        replaceable = {path("scan/readme.txt"), path("scan/pkg/b.txt")};
    } else {
        expectKept(path("scan/readme.txt"), readme);
        expectKept(path("scan/pkg/b.txt"), b);
    }
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
    const TraceReport report = expectOwnChangesOnly(trace, replaceable);
    std::sort(replaceable.begin(), replaceable.end());
    std::vector<std::string> replaced = report.replacedByArchive;
    std::sort(replaced.begin(), replaced.end());
    EXPECT_EQ(replaced, replaceable);
}

INSTANTIATE_TEST_SUITE_P(LongTraced, LongTracedSuccess, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Overwrite" : "Keep";
                         });

}  // namespace
}  // namespace wexlo::support
