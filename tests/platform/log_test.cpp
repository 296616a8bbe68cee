/*
 * Checks how log lines are formatted, kept whole between threads, held back behind marks and
 * written before a fatal exit. Tests that read lines back point a global at their own vector
 * before installing the sink that appends to it, and remove the sink before that vector goes away.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace wexlo {
namespace {

TEST(LogLine, Prefix) {
    const LocalTime t{2026, 9, 4, 7, 5, 3};
    EXPECT_EQ(logLine(t, "发现 1 个压缩文件"), "2026/09/04 07:05:03 发现 1 个压缩文件\n");
    EXPECT_EQ(logLine(t, "ends\n"), "2026/09/04 07:05:03 ends\n");
    EXPECT_EQ(logLine(t, ""), "2026/09/04 07:05:03 \n");
    EXPECT_EQ(logLine({987, 12, 31, 23, 59, 59}, "x"), "0987/12/31 23:59:59 x\n");
}

std::vector<std::string>* captured = nullptr;
void capture(std::string_view line) {
    // Takes no lock, so two threads may log at once only because the log calls its sink for one
    // line at a time.
    captured->emplace_back(line);
}

TEST(Log, LinesStayWholeAcrossThreads) {
    std::vector<std::string> lines;
    captured = &lines;
    setLogSink(capture);
    const std::string longText(4000, 'x');
    auto writer = [&] {
        for (int i = 0; i < 200; ++i)
            logf("%s", {longText});
    };
    std::thread a(writer);
    std::thread b(writer);
    a.join();
    b.join();
    setLogSink(nullptr);
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& line : lines) {
        // The time and its space take 20 characters and the newline one: 20 + 4000 + 1 = 4021. A
        // shorter line stops the test before it is cut.
        ASSERT_EQ(line.size(), 20 + longText.size() + 1);
        EXPECT_EQ(line.substr(20), longText + "\n");
    }
}

// The messages of the captured lines, without their time.
std::vector<std::string> messages(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        out.push_back(line.substr(20, line.size() - 21));
    return out;
}

TEST(Log, HeldLinesComeOutInOrderWithMarksFilledInPlace) {
    std::vector<std::string> lines;
    captured = &lines;
    setLogSink(capture);
    logf("before");
    const LogMark first = markLog();
    logf("after first");
    const LogMark second = markLog();
    const LogMark never = markLog();
    std::thread([] { logf("from another thread"); }).join();
    EXPECT_TRUE(lines.size() == 1) << "held lines are not written yet";
    // Filled in reverse order on purpose: the place of the mark decides, not the time of filling.
    putLogAt(second, "second %d", {2});
    putLogAt(first, "first %s", {"1"});
    (void)never;
    releaseLog();
    logf("released");
    // A mark outlives no release: filling it later writes nothing.
    putLogAt(first, "late");
    (void)markLog();  // a place never filled takes no line
    // The mark just taken holds lines again, and one from the earlier hold must not land among
    // them.
    putLogAt(first, "late");
    logf("held again");
    releaseLog();
    setLogSink(nullptr);
    EXPECT_EQ(messages(lines),
              (std::vector<std::string>{"before", "first 1", "after first", "second 2",
                                        "from another thread", "released", "held again"}));
}

TEST(Log, FatalWritesWhatIsHeldFirst) {
    // Runs in a child process, as fatalf ends it; the pattern is matched against the child's
    // standard error.
    EXPECT_EXIT(
        {
            markLog();
            logf("held");
            fatalf("fatal %s", {"end"});
        },
        ::testing::ExitedWithCode(1), "held\n.* fatal end\n");
}

}  // namespace
}  // namespace wexlo
