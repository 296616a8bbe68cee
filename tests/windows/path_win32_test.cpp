// Windows path rules: "\" with "/" accepted, drive letters, UNC and device roots.

#include <gtest/gtest.h>

#include <string>

#include "core/format.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

// Shared by the tables that map one path string to another. Tests with two inputs or a bool result
// declare their own local struct.
struct PathCase {
    std::string in;
    std::string want;
};

TEST(WinCleanPath, Table) {
    // A ".." cancels the element before it, and what happens to a surplus one depends on the root.
    // "C:\..\..\a" drops both because nothing lies above the root, while "C:a\..\.." cancels "a"
    // with the first and keeps the second, giving "C:..", since a drive-relative path has no root
    // to stop at. A trailing separator survives only as part of a root.
    const PathCase cases[] = {
        {"", "."},
        {"C:", "C:."},
        {"C:\\", "C:\\"},
        {"C:/", "C:\\"},
        {"c:/a//b/../c/./d/", "c:\\a\\c\\d"},
        {"C:\\..\\..\\a", "C:\\a"},
        {"C:a\\..\\..", "C:.."},
        {"D:\\downloads/{yyyymmdd}/", "D:\\downloads\\{yyyymmdd}"},
        {"\\\\host\\share", "\\\\host\\share"},
        {"//host/share/", "\\\\host\\share\\"},
        {"\\\\host\\share\\a\\..\\..", "\\\\host\\share\\"},
        {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
        // Server and share are the root, as in "\\\\host\\share".
        {"\\\\?\\UNC\\host\\share\\a\\..\\..", "\\\\?\\UNC\\host\\share\\"},
        {"\\\\?\\UNC\\host\\share", "\\\\?\\UNC\\host\\share"},
        {"/a//b/", "\\a\\b"},
        {"\\..\\a", "\\a"},
        {"a/../../b", "..\\b"},
        {"./a/b/..", "a"},
        {"a\\..", "."},
        // Dropping "a\.." must not leave the drive-relative "c:d".
        {"a\\..\\c:d", ".\\c:d"},
        {"中文/目录/../压缩包.zip", "中文\\压缩包.zip"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(cleanPath(c.in), c.want) << "cleanPath(" << quote(c.in) << ")";
    }
}

TEST(WinIsAbsolutePath, Table) {
    // A path counts as absolute only if it depends on no current state. "\a" still needs the
    // current drive and "C:a" needs that drive's current directory, so both are false.
    const struct {
        std::string path;
        bool want;
    } cases[] = {
        {"C:\\a", true},
        {"c:/a", true},
        {"C:", false},
        {"C:a", false},
        {"\\a", false},
        {"/a", false},
        {"\\\\host\\share", true},
        {"//host/s/x", true},
        {"\\\\?\\C:\\x", true},
        {"a\\b", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAbsolutePath(c.path), c.want) << quote(c.path);
    }
}

TEST(WinBaseName, Table) {
    // Trailing separators are ignored before the last element is taken. A path that is nothing but
    // a root or volume yields "\", even "C:" with no separator, and only the empty path yields
    // ".".
    const PathCase cases[] = {
        {"", "."},
        {"C:\\in\\a.zip", "a.zip"},
        {"C:/in/a.zip/", "a.zip"},
        {"C:\\", "\\"},
        {"C:", "\\"},
        {"C:x.rar", "x.rar"},
        {"\\\\host\\share", "\\"},
        {"a\\b\\", "b"},
        {"中文\\包.zip", "包.zip"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(baseName(c.in), c.want) << "baseName(" << quote(c.in) << ")";
    }
}

TEST(WinDirName, Table) {
    // The separator after a root must stay: "C:\a.zip" gives "C:\", because a bare "C:" would mean
    // the drive's current directory. A share root is its own parent.
    const PathCase cases[] = {
        {"C:\\in\\a.zip", "C:\\in"},
        {"C:/in/sub/a.zip", "C:\\in\\sub"},
        {"C:\\a.zip", "C:\\"},
        {"C:a.zip", "C:."},
        {"a.zip", "."},
        {"\\\\host\\share\\a.zip", "\\\\host\\share\\"},
        {"//host/share/x/a.zip", "\\\\host\\share\\x"},
        {"\\\\host\\share", "\\\\host\\share"},
        {"\\\\?\\UNC\\host\\share\\a.zip", "\\\\?\\UNC\\host\\share\\"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(dirName(c.in), c.want) << "dirName(" << quote(c.in) << ")";
    }
}

TEST(WinJoinPath, Table) {
    // Joining cleans the result, so "C:\in" with "..\x" climbs to "C:\x". Two empty elements give
    // "", not the "." that cleanPath returns for an empty string. "C:" gets no separator, which
    // keeps "C:a" drive-relative.
    const struct {
        std::string a, b, want;
    } cases[] = {
        {"", "", ""},
        {"C:\\in", "", "C:\\in"},
        {"", "a/b", "a\\b"},
        {"C:\\in", "a", "C:\\in\\a"},
        {"C:\\in\\", "\\a", "C:\\in\\a"},
        {"C:\\in", "..\\x", "C:\\x"},
        {"C:", "a", "C:a"},
        {"C:\\", "a", "C:\\a"},
        {"\\\\host\\share", "a", "\\\\host\\share\\a"},
        // Two plain elements never make a UNC path.
        {"\\", "\\host\\share", "\\host\\share"},
        {"D:\\in", "中文 目录", "D:\\in\\中文 目录"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinPath(c.a, c.b), c.want) << quote(c.a) << " + " << quote(c.b);
    }
}

TEST(WinNewFolderName, Table) {
    // Explorer can neither open nor remove a folder named "data." or "trail ".
    const PathCase cases[] = {
        {"data.", "data"}, {"trail ", "trail"}, {"a. .", "a"},
        {"a.b", "a.b"},    {".", "."},          {". ", ". "},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(newFolderName(c.in), c.want) << quote(c.in);
    }
}

TEST(WinAbsolutePath, ResolvesAgainstTheWorkingDirectory) {
    support::TempDir dir;
    const std::string cwd = cleanPath(dir.path());
    // Declared after dir, so it is destroyed first; Windows will not remove a directory that is
    // still a process's working directory.
    support::ScopedCwd inDir(cwd);
    // Relies on the temporary directory being on a drive letter, not a UNC share.
    const std::string drive = cwd.substr(0, 2);  // "C:"
    const PathCase cases[] = {
        {"", cwd},
        {".", cwd},
        {"a/b/../c.zip", cwd + "\\a\\c.zip"},
        {"..\\x", dirName(cwd) + "\\x"},
        {"\\x\\y", drive + "\\x\\y"},
        {drive + "x", cwd + "\\x"},
        {"D:\\in/../out\\", "D:\\out"},
        {"//host/share/a", "\\\\host\\share\\a"},
    };
    for (const PathCase& c : cases) {
        const Result<std::string> got = absolutePath(c.in);
        // The message after << is evaluated only when the assertion fails, so err is not
        // dereferenced on success.
        ASSERT_TRUE(got.ok()) << quote(c.in) << ": " << got.err->message;
        EXPECT_EQ(got.value, c.want) << "absolutePath(" << quote(c.in) << ")";
    }
}

TEST(WinCurrentDir, IsTheSystemsWorkingDirectory) {
    support::TempDir dir;
    // The test helpers go through the C runtime's code page; the platform layer does not.
    ASSERT_FALSE(makeDirs(dir.path() + "\\中文 目录"));
    // The folder has to exist before it can become the working directory, hence the fatal
    // assertion on makeDirs above.
    support::ScopedCwd inDir(dir.path() + "\\中文 目录");
    const Result<std::string> got = currentDir();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value, cleanPath(dir.path() + "\\中文 目录"));
}

}  // namespace
}  // namespace wexlo
