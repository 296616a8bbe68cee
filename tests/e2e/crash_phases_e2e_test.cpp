// wexlo killed with SIGKILL at each step of one extraction with Debian's
// 7-Zip: before 7-Zip starts, while it writes, once its output is complete
// but not moved, half-way through the move, and again while the next start
// finishes that move. Each time the start after it ends with every file of
// the archive whole at the target, the user's files as they were, no folder
// of Wexlo's left and no record. A hard-link copy of the folder taken before
// that start is never changed by it. The exact step is hit by strace, which
// kills wexlo on entry to the n-th call of a kind, before the call is made.

#include "e2e/syscall_trace.h"

namespace wexlo::support {
namespace {

// Several entries at the top of an archive with an inner folder, one of them
// named like a file of the user's: its move is a rename per entry.
const Entries& archiveEntries() {
    static const Entries entries = {{"a.txt", "a\n"},
                                    {"b.txt", "b\n"},
                                    {"readme.txt", "the archive's readme\n"},
                                    {"pkg/1.txt", "first\n"},
                                    {"pkg/2-big.bin", big()},
                                    {"pkg/3.txt", "last\n"},
                                    {"z.txt", "z\n"}};
    return entries;
}

// Kills wexlo at the n-th call of a kind, which it then never makes.
std::string killAtCall(const std::string& call, int n) {
    return call + ":error=ENOENT:signal=SIGKILL:when=" + std::to_string(n);
}

// wexlo's calls, in order: 7-Zip is started by clone (--help, the listing,
// the extraction), and renameat2 first puts the records in place (the
// first write has nothing to exchange with), then renames the finished
// folder .wexlo-complete, then moves each entry, in the order the folder lists
// them. Two of the moves fail, on the user's readme.txt and pkg (whose
// entries are then moved one by one), so of three moves at least one is
// made.
const std::string kBeforeSevenZip = killAtCall("clone", 3);
const std::string kBeforeTheMove = killAtCall("renameat2", 3);
const std::string kAfterThreeMoves = killAtCall("renameat2", 6);
// The flush: each file's write-back started, each file's wait, each
// folder's, then the records marked as being moved in (an exchange).
const std::string kAtWriteBack = killAtCall("sync_file_range", 1);
const std::string kAtFileFlush = killAtCall("fdatasync", 1);
const std::string kAtFolderFlush = killAtCall("fsync", 1);
const std::string kBeforeTheMark = killAtCall("renameat2", 2);
// The next start's moves are its first renameat2 calls.
const std::string kSettlingAfterThreeMoves = killAtCall("renameat2", 4);

class CrashPhases : public UserCrashBase {
  protected:
    void SetUp() override {
        UserCrashBase::SetUp();
        if (IsSkipped()) return;
        if (!straceUnavailable().empty()) GTEST_SKIP() << straceUnavailable();
        pack(path("scan/bundle.zip"), archiveEntries());
        makeTestDirs(path("scan/pkg"));
        writeTestFile(path("scan/readme.txt"), "the user's readme\n");
        writeTestFile(path("scan/pkg/mine.txt"), "the user's mine\n");
        writeTestFile(path("scan/notes.txt"), "the user's notes\n");
        users_ = {{"readme.txt", kept(path("scan/readme.txt"))},
                  {"pkg/mine.txt", kept(path("scan/pkg/mine.txt"))},
                  {"notes.txt", kept(path("scan/notes.txt"))}};
        before_ = treeOf(path("scan"));
    }

    // The next runs go under strace, tampering as `inject` says.
    void traced(const std::string& inject = "") {
        const std::string n = std::to_string(traces_.size());
        launch_ = tracedLaunch(path("traced-" + n + ".sh"), inject.empty()
                                                                ? std::vector<std::string>{}
                                                                : std::vector<std::string>{inject});
        traces_.push_back(path("trace-" + n + ".txt"));
        launch_.env = {{"WEXLO_TRACE", traces_.back()}};
    }

    // Runs wexlo until strace kills it as `inject` says.
    std::vector<std::string> killedAt(const Settings& s, const std::string& inject) {
        traced(inject);
        auto child = launch(s);
        last = child->finish();
        EXPECT_FALSE(last.timedOut);
        EXPECT_EQ(last.termSignal, SIGKILL) << last.err;
        return logMessages(last.err);
    }

    // Wexlo's one folder in "scan" and what it holds.
    std::map<std::string, std::string> workFolder() {
        const std::vector<std::string> folders = workFoldersUnder(path("scan"));
        EXPECT_EQ(folders.size(), 1u);
        return folders.size() == 1 ? treeOf(folders[0]) : std::map<std::string, std::string>{};
    }

    // Entries of the archive at the target now and not before.
    std::vector<std::string> movedIn() {
        std::vector<std::string> moved;
        const auto now = treeOf(path("scan"));
        for (const auto& [name, content] : archiveEntries()) {
            if (now.contains("/" + name) && !before_.contains("/" + name)) moved.push_back(name);
        }
        return moved;
    }

    // The start after the crash: everything whole at the target, the user's
    // files as they were (or, with overwrite, the archive's in place of the
    // one of an entry's name), nothing of Wexlo's left, and a hard-link copy
    // taken before it unchanged.
    void expectTheRestartFinishes(const Settings& s) {
        const std::string copy = path("snapshot");
        const Result<std::string> copied = runProgram("/bin/cp", {"-al", path("scan"), copy}, true);
        ASSERT_TRUE(copied.ok()) << copied.value;
        const auto snapshot = treeOf(copy, true);

        traced();
        const std::vector<std::string> log = restart(s);
        EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan"))) << last.err;
        EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;
        for (const auto& [name, content] : archiveEntries()) {
            if (name == "readme.txt" && !s.overwrite) continue;
            expectComplete(path("scan"), {{name, content}});
        }
        for (const auto& [name, before] : users_) {
            if (name == "readme.txt" && s.overwrite) continue;
            expectKept(path("scan/" + name), before);
        }
        EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
        EXPECT_FALSE(pathExists(path(kRecord)));
        EXPECT_TRUE(treeOf(copy, true) == snapshot) << "the hard-link copy changed";

        // With overwrite, the archive's files replace those of their names:
        // the user's readme, and those an earlier run placed.
        std::vector<std::string> replaceable;
        for (const auto& [name, content] : archiveEntries()) {
            if (s.overwrite) replaceable.push_back(path("scan/" + name));
        }
        for (const std::string& trace : traces_) {
            const TraceReport report = checkTrace(trace, work.path(), replaceable);
            EXPECT_TRUE(report.faults.empty()) << trace << ":\n" << faultLines(report);
        }
    }

    std::vector<std::pair<std::string, Kept>> users_;
    std::map<std::string, std::string> before_;
    std::vector<std::string> traces_;
};

enum class Phase { BeforeSevenZip, MidWrite, InTheFlush, BeforeTheMove, MidMove, WhileSettling };

struct PhaseCase {
    const char* name;
    Phase phase;
    bool overwrite;
    const std::string* killAt = nullptr;  // where InTheFlush is cut off
};

class LongCrashPhases : public CrashPhases, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(LongCrashPhases, TheNextStartFinishesAndCostsNothing) {
    Settings s;
    s.overwrite = GetParam().overwrite;
    switch (GetParam().phase) {
        case Phase::BeforeSevenZip: {
            killedAt(s, kBeforeSevenZip);
            // The record is there, 7-Zip never ran: its folder is empty.
            EXPECT_TRUE(pathExists(path(kRecord)));
            EXPECT_TRUE(workFolder().empty());
            break;
        }
        case Phase::MidWrite: {
            traced(kHoldSevenZipMidWrite);
            const std::string record =
                crashWhenWriting(s, inNewFolder("bundle.zip", "pkg/2-big.bin"));
            EXPECT_NE(record, "");
            break;
        }
        case Phase::InTheFlush: {
            killedAt(s, *GetParam().killAt);
            // 7-Zip's output is whole in the folder, nothing of it moved in,
            // and the folder still holds the name that says "not flushed".
            const std::vector<std::string> folders = workFoldersUnder(path("scan"));
            ASSERT_EQ(folders.size(), 1u);
            EXPECT_NE(folders[0].find("/.wexlo-partial-"), std::string::npos) << folders[0];
            const auto written = workFolder();
            for (const auto& [name, content] : archiveEntries())
                EXPECT_TRUE(written.contains("/" + name) && written.at("/" + name) == content)
                    << name;
            EXPECT_EQ(movedIn(), std::vector<std::string>{});
            break;
        }
        case Phase::BeforeTheMove: {
            killedAt(s, kBeforeTheMove);
            const auto complete = workFolder();
            for (const auto& [name, content] : archiveEntries())
                EXPECT_TRUE(complete.contains("/" + name) && complete.at("/" + name) == content)
                    << name;
            EXPECT_EQ(movedIn(), std::vector<std::string>{});
            break;
        }
        case Phase::MidMove:
        case Phase::WhileSettling: {
            killedAt(s, kAfterThreeMoves);
            const size_t moved = movedIn().size();
            EXPECT_TRUE(moved >= 1 && moved <= 3) << moved;
            EXPECT_FALSE(workFolder().empty());
            if (GetParam().phase == Phase::MidMove) break;
            const std::vector<std::string> log = killedAt(s, kSettlingAfterThreeMoves);
            EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan"))) << last.err;
            EXPECT_GT(movedIn().size(), moved);
            EXPECT_FALSE(workFolder().empty());
            break;
        }
    }
    if (!s.overwrite) {
        EXPECT_EQ(treeOf(path("scan")).at("/readme.txt"), "the user's readme\n");
    }
    expectTheRestartFinishes(s);
}

INSTANTIATE_TEST_SUITE_P(
    LongCrashPhases, LongCrashPhases,
    ::testing::Values(PhaseCase{"BeforeSevenZip", Phase::BeforeSevenZip, false},
                      PhaseCase{"MidWrite", Phase::MidWrite, true},
                      PhaseCase{"AtWriteBack", Phase::InTheFlush, false, &kAtWriteBack},
                      PhaseCase{"AtFileFlush", Phase::InTheFlush, true, &kAtFileFlush},
                      PhaseCase{"AtFolderFlush", Phase::InTheFlush, false, &kAtFolderFlush},
                      PhaseCase{"BeforeTheMark", Phase::InTheFlush, false, &kBeforeTheMark},
                      PhaseCase{"BeforeTheMove", Phase::BeforeTheMove, false},
                      PhaseCase{"MidMove", Phase::MidMove, true},
                      PhaseCase{"WhileSettling", Phase::WhileSettling, false}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) {
        return std::string(info.param.name) + (info.param.overwrite ? "Overwrite" : "");
    });

using LongCrashMidMove = CrashPhases;

// Killed half-way through the move: the user edits a file that has arrived
// and saves one named like an entry still to come. Both stay.
TEST_F(LongCrashMidMove, TheUsersEditsBeforeTheRestartStay) {
    killedAt(Settings{}, kAfterThreeMoves);
    const std::vector<std::string> moved = movedIn();
    ASSERT_FALSE(moved.empty());
    std::string toCome;
    for (const auto& [name, content] : archiveEntries()) {
        if (!pathExists(path("scan/" + name))) toCome = name;
    }
    ASSERT_NE(toCome, "");
    appendAsUser(path("scan/" + moved[0]), "edited by the user\n", Save::ByRename);
    writeTestFile(path("scan/" + toCome), "the user's " + toCome + "\n");
    const Kept edited = kept(path("scan/" + moved[0]));
    const Kept made = kept(path("scan/" + toCome));

    traced();
    const std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;
    expectKept(path("scan/" + moved[0]), edited);
    expectKept(path("scan/" + toCome), made);
    for (const auto& [name, content] : archiveEntries()) {
        if (name != moved[0] && name != toCome && name != "readme.txt")
            expectComplete(path("scan"), {{name, content}});
    }
    for (const auto& [name, before] : users_)
        expectKept(path("scan/" + name), before);
    EXPECT_EQ(workFoldersUnder(path("scan")), std::vector<std::string>{});
    EXPECT_FALSE(pathExists(path(kRecord)));
}

}  // namespace
}  // namespace wexlo::support
