#include "platform/flush.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/flush_posix.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::makeTestDirs;
using support::TempDir;
using support::writeTestFile;

// The system's unwritten data, as a case says.
std::optional<uint64_t> gUnwritten;
std::optional<uint64_t> unwrittenOfTheCase() {
    return gUnwritten;
}

// Unwritten data of a download running beside the extraction.
constexpr uint64_t kDownload = uint64_t{2} << 30;

// What an extraction leaves in its folder, and what each way of finding it
// must flush: files and folders on their own, nothing through a link, and
// the whole file system where a file cannot be opened, there are too many,
// or the system holds little else unwritten.
TEST(FlushWritten, FlushesWhatIsBelowThePathsOnly) {
    struct Case {
        const char* name;
        void (*make)(const TempDir&);
        std::vector<std::string> paths;
        FlushReport expected;
        std::optional<uint64_t> unwritten = kDownload;
    };
    const auto tree = [](const TempDir& tmp) {
        makeTestDirs(tmp / "out/sub");
        makeTestDirs(tmp / "outside");
        writeTestFile(tmp / "out/a.txt", "a");
        writeTestFile(tmp / "out/sub/b.txt", "b");
        writeTestFile(tmp / "outside/c.txt", "c");
        ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "out/link").c_str()), 0);
        ASSERT_EQ(::symlink((tmp / "outside/c.txt").c_str(), (tmp / "out/flink").c_str()), 0);
        // A pipe never blocks the flush, nor is flushed.
        ASSERT_EQ(::mkfifo((tmp / "out/pipe").c_str(), 0644), 0);
    };
    const Case cases[] = {
        {"a tree with links and a pipe", tree, {"out"}, {2, 2, 0}},
        {"a file, with its folder", tree, {"out/a.txt"}, {1, 1, 0}},
        {"a missing path is nothing to flush", tree, {"gone", "out/sub"}, {1, 1, 0}},
        {"little else unwritten", tree, {"gone", "out"}, {0, 0, 1}, posix::kWholeFlushBytes},
        {"unwritten data unknown", tree, {"out"}, {2, 2, 0}, std::nullopt},
        {"a file that cannot be read",
         [](const TempDir& tmp) {
             makeTestDirs(tmp / "out");
             writeTestFile(tmp / "out/secret.txt", "s");
             ASSERT_EQ(::chmod((tmp / "out/secret.txt").c_str(), 0), 0);
         },
         {"out"},
         {0, 0, 1}},
        {"more files than their own flushes pay for",
         [](const TempDir& tmp) {
             for (size_t i = 0; i <= kOwnFlushFiles; ++i) {
                 const std::string folder = tmp / ("out/d" + std::to_string(i / 500));
                 if (i % 500 == 0) makeTestDirs(folder);
                 writeTestFile(folder + "/" + std::to_string(i), "x");
             }
         },
         {"out"},
         {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        c.make(tmp);
        // Root reads any file: the unreadable one needs a plain user.
        if (std::string(c.name) == "a file that cannot be read" && ::geteuid() == 0) {
            ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
            ASSERT_EQ(::seteuid(65534), 0);
        }
        std::vector<std::string> paths;
        for (const std::string& p : c.paths)
            paths.push_back(tmp / p);
        FlushReport report;
        gUnwritten = c.unwritten;
        const posix::UnwrittenBytesCall system = posix::unwrittenBytes;
        posix::unwrittenBytes = unwrittenOfTheCase;
        const Status err = flushWritten(paths, &report);
        posix::unwrittenBytes = system;
        if (::geteuid() != ::getuid()) {
            ASSERT_EQ(::seteuid(::getuid()), 0);
        }
        ASSERT_FALSE(err) << err->message;
        EXPECT_EQ(report.files, c.expected.files);
        EXPECT_EQ(report.folders, c.expected.folders);
        EXPECT_EQ(report.fullFlushes, c.expected.fullFlushes);
    }
}

// The held folder renamed away and an empty one put under its name before
// the flush: what was written in the held one is flushed, the decoy not.
TEST(FlushWritten, AHeldFolderIsFlushedWhateverItsPathLeadsTo) {
    TempDir tmp;
    makeTestDirs(tmp / "out/sub");
    writeTestFile(tmp / "out/a.txt", "a");
    writeTestFile(tmp / "out/sub/b.txt", "b");
    const DirHandle held = support::openTestDir(tmp / "out");
    ASSERT_EQ(::rename((tmp / "out").c_str(), (tmp / "away").c_str()), 0);
    makeTestDirs(tmp / "out");
    gUnwritten = kDownload;
    const posix::UnwrittenBytesCall system = posix::unwrittenBytes;
    posix::unwrittenBytes = unwrittenOfTheCase;
    FlushReport report;
    const Status err = flushWritten({}, {&held}, &report);
    posix::unwrittenBytes = system;
    ASSERT_FALSE(err) << err->message;
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(report.folders, 2u);
}

// The system's own figure: /proc/meminfo can be read here.
TEST(FlushWritten, ReadsTheSystemsUnwrittenData) {
    EXPECT_TRUE(posix::unwrittenBytes().has_value());
}

}  // namespace
}  // namespace wexlo
