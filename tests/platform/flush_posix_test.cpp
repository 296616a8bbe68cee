#include "platform/flush.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::makeTestDirs;
using support::TempDir;
using support::writeTestFile;

// What an extraction leaves in its folder, and what each way of finding it
// must flush: files and folders on their own, nothing through a link, and
// the whole file system where a file cannot be opened or there are too many.
TEST(FlushWritten, FlushesWhatIsBelowThePathsOnly) {
    struct Case {
        const char* name;
        void (*make)(const TempDir&);
        std::vector<std::string> paths;
        FlushReport expected;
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
        const Status err = flushWritten(paths, &report);
        if (::geteuid() != ::getuid()) {
            ASSERT_EQ(::seteuid(::getuid()), 0);
        }
        ASSERT_FALSE(err) << err->message;
        EXPECT_EQ(report.files, c.expected.files);
        EXPECT_EQ(report.folders, c.expected.folders);
        EXPECT_EQ(report.fullFlushes, c.expected.fullFlushes);
    }
}

}  // namespace
}  // namespace wexlo
