// Several extractions of one pass share one flush: under strace with
// Debian's 7-Zip, independent archives are flushed once, after the last
// 7-Zip run and before the first folder is renamed complete, and the log is
// line for line what one flush per archive gave; an archive whose decision
// depends on another's result sees it; a crash with two finished extractions
// waiting for the flush is settled by the next start with both whole.
// Long: a batch waits a second at most, which a slowed build can outlast.

#include "e2e/syscall_trace.h"

namespace wexlo::support {
namespace {

// Kills wexlo at the n-th call of a kind, which it then never makes.
std::string killAtCall(const std::string& call, int n) {
    return call + ":error=ENOENT:signal=SIGKILL:when=" + std::to_string(n);
}

class LongBatch : public UserCrashBase {
  protected:
    void SetUp() override {
        UserCrashBase::SetUp();
        if (IsSkipped()) return;
        if (!straceUnavailable().empty()) GTEST_SKIP() << straceUnavailable();
    }

    // The next run goes under strace, tampering as `injects` say.
    void traced(const std::vector<std::string>& injects = {}) {
        const std::string n = std::to_string(traces_.size());
        launch_ = tracedLaunch(path("traced-" + n + ".sh"), injects);
        traces_.push_back(path("trace-" + n + ".txt"));
        launch_.env = {{"WEXLO_TRACE", traces_.back()}};
    }

    // The messages of the pass, from the count of archives to its end.
    static std::vector<std::string> passLines(const std::vector<std::string>& log) {
        const auto from = std::find_if(log.begin(), log.end(),
                                       [](const std::string& m) { return m.starts_with("发现 "); });
        const auto to = std::find_if(
            from, log.end(), [](const std::string& m) { return m.starts_with(kStartLine); });
        return {from, to};
    }

    // No trace shows a change to anything of the user's.
    void expectNoFaults() {
        for (const std::string& trace : traces_) {
            const TraceReport report = checkTrace(trace, work.path());
            EXPECT_TRUE(report.faults.empty()) << trace << ":\n" << faultLines(report);
        }
    }

    std::vector<std::string> traces_;
};

const Entries& entriesOf(const std::string& name) {
    static const std::map<std::string, Entries> entries = {
        {"a", {{"a.txt", "a\n"}, {"a2.txt", "a2\n"}}},
        {"b", {{"b.txt", "b\n"}}},
        {"c", {{"c.txt", "c\n"}, {"c2.txt", "c2\n"}}},
    };
    return entries.at(name);
}

TEST_F(LongBatch, IndependentArchivesShareOneFlushAndLogAsBefore) {
    for (const std::string name : {"a", "b", "c"})
        pack(path("scan/" + name + ".zip"), entriesOf(name));
    traced();
    auto child = launch(Settings{});
    const std::vector<std::string> log = finishPass(*child);

    std::vector<std::string> expected = {"发现 3 个压缩文件"};
    for (const std::string name : {"a", "b", "c"}) {
        expected.push_back("压缩包 " + name + ".zip 无内部目录，创建子目录 " +
                           path("scan/" + name));
        expected.push_back("解压完成: " + name + ".zip → " + path("scan/" + name));
    }
    EXPECT_EQ(passLines(log), expected) << last.err;
    for (const std::string name : {"a", "b", "c"})
        expectComplete(path("scan/" + name), entriesOf(name));
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
    EXPECT_FALSE(pathExists(path(kRecord)));

    // One flush for several extractions, before the first rename to a
    // complete folder: each file's own, none of the whole file system. A
    // loaded machine may make the batch a second old before the last archive
    // and so add a flush; the first still comes after two extractions at
    // least, and there is never one per archive.
    const std::vector<TracedCall> calls = readTrace(traces_.back());
    std::vector<size_t> flushes;
    std::vector<size_t> extractions;
    size_t firstComplete = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        // Debian's 7z is a script that execs the program: one per process.
        if (calls[i].name == "execve" && calls[i].line.find("\"x\", ") != std::string::npos &&
            (extractions.empty() || calls[extractions.back()].pid != calls[i].pid)) {
            extractions.push_back(i);
        }
        if (calls[i].name == "fdatasync" && !calls[i].bySevenZip) flushes.push_back(i);
        EXPECT_NE(calls[i].name, "syncfs") << calls[i].line;
        if (calls[i].name == "renameat2" && firstComplete == calls.size() &&
            calls[i].line.find("/.wexlo-complete-") != std::string::npos) {
            firstComplete = i;
        }
    }
    ASSERT_EQ(extractions.size(), 3u);
    ASSERT_FALSE(flushes.empty());
    // The files of all three and the record.
    EXPECT_EQ(flushes.size(), 6u);
    EXPECT_GT(flushes[0], extractions[1]) << calls[flushes[0]].line;
    EXPECT_LT(flushes[0], firstComplete) << calls[flushes[0]].line;
    if (std::all_of(flushes.begin(), flushes.end(), [&](size_t i) { return i < firstComplete; })) {
        EXPECT_GT(flushes[0], extractions[2]) << calls[flushes[0]].line;
    }
    expectNoFaults();
}

// a.7z comes first and makes the folder "a" that a.zip would take: a.zip
// is skipped as when each extraction was moved in at once. Likewise the
// inner folder "d" of d.7z is the target of d.zip.
TEST_F(LongBatch, AnArchiveSeesTheResultItsDecisionDependsOn) {
    pack(path("scan/a.7z"), entriesOf("a"));
    pack(path("scan/a.zip"), entriesOf("b"));
    pack(path("scan/d.7z"), {{"d/inner.txt", "inner\n"}});
    pack(path("scan/d.zip"), entriesOf("c"));
    traced();
    auto child = launch(Settings{});
    const std::vector<std::string> log = finishPass(*child);

    const std::vector<std::string> expected = {
        "发现 4 个压缩文件",
        "压缩包 a.7z 无内部目录，创建子目录 " + path("scan/a"),
        "解压完成: a.7z → " + path("scan/a"),
        "跳过 a.zip：目标目录已存在 " + path("scan/a"),
        "压缩包 d.7z 包含内部目录，直接解压到 " + path("scan"),
        "解压完成: d.7z → " + path("scan"),
        "跳过 d.zip：目标目录已存在 " + path("scan/d"),
    };
    EXPECT_EQ(passLines(log), expected) << last.err;
    expectComplete(path("scan/a"), entriesOf("a"));
    EXPECT_FALSE(pathExists(path("scan/a/b.txt")));
    expectComplete(path("scan/d"), {{"inner.txt", "inner\n"}});
    EXPECT_FALSE(pathExists(path("scan/d/c.txt")));
    expectNoFaults();
}

// Killed at the batch's flush with two finished extractions in it (its
// first file's wait, the write-back of every file started): the record
// holds both, and the next start extracts both again, whole.
TEST_F(LongBatch, ACrashWithTwoWaitingIsSettledByTheNextStart) {
    pack(path("scan/a.zip"), entriesOf("a"));
    pack(path("scan/b.zip"), entriesOf("b"));
    writeTestFile(path("scan/notes.txt"), "the user's notes\n");
    makeTestDirs(path("scan/mine"));
    writeTestFile(path("scan/mine/list.txt"), "the user's list\n");
    const Kept notes = kept(path("scan/notes.txt"));
    const Kept list = kept(path("scan/mine/list.txt"));

    traced({killAtCall("fdatasync", 1)});
    auto child = launch(Settings{});
    last = child->finish();
    ASSERT_EQ(last.termSignal, SIGKILL) << last.err;
    const std::vector<std::string> folders = workFoldersUnder(path("scan"));
    ASSERT_EQ(folders.size(), 2u) << last.err;
    const std::string record = readTestFile(path(kRecord));
    for (const std::string& folder : folders) {
        EXPECT_NE(folder.find("/.wexlo-partial-"), std::string::npos) << folder;
        EXPECT_NE(record.find(folder.substr(folder.rfind('/') + 1)), std::string::npos)
            << folder << " is not in the record:\n"
            << record;
    }
    EXPECT_FALSE(pathExists(path("scan/a")));
    EXPECT_FALSE(pathExists(path("scan/b")));

    traced();
    const std::vector<std::string> log = restart(Settings{});
    for (const std::string name : {"a", "b"}) {
        EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan/" + name))) << last.err;
        EXPECT_TRUE(contains(log, "解压完成: " + name + ".zip → " + path("scan/" + name)))
            << last.err;
        expectComplete(path("scan/" + name), entriesOf(name));
    }
    expectKept(path("scan/notes.txt"), notes);
    expectKept(path("scan/mine/list.txt"), list);
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
    EXPECT_FALSE(pathExists(path(kRecord)));
    expectNoFaults();
}

// Killed once both extractions are in place, before the records' file goes
// and so before their lines are written (its removal is wexlo's third
// unlinkat, in its folder: the two before it take out the records' old
// versions): the next start writes each one's "解压完成", and the pass then
// skips both.
TEST_F(LongBatch, MovedInButNotReportedIsReportedByTheNextStart) {
    pack(path("scan/a.zip"), entriesOf("a"));
    pack(path("scan/b.zip"), entriesOf("b"));
    traced({killAtCall("unlinkat", 3)});
    auto child = launch(Settings{});
    last = child->finish();
    ASSERT_EQ(last.termSignal, SIGKILL) << last.err;
    EXPECT_EQ(countPrefix(logMessages(last.err), "解压完成"), 0u) << last.err;
    for (const std::string name : {"a", "b"})
        expectComplete(path("scan/" + name), entriesOf(name));
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
    ASSERT_TRUE(pathExists(path(kRecord)));

    traced();
    const std::vector<std::string> log = restart(Settings{});
    for (const std::string name : {"a", "b"}) {
        EXPECT_EQ(countPrefix(log, "解压完成: " + name + ".zip → " + path("scan/" + name)), 1u)
            << last.err;
        EXPECT_TRUE(contains(log, "跳过 " + name + ".zip：目标目录已存在 " + path("scan/" + name)))
            << last.err;
        expectComplete(path("scan/" + name), entriesOf(name));
    }
    EXPECT_FALSE(pathExists(path(kRecord)));
    expectNoFaults();
}

}  // namespace
}  // namespace wexlo::support
