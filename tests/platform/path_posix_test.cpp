/*
 * Checks the path functions on a POSIX host, mostly with tables of an input and the expected text.
 * The table tests work on text alone, while the absolutePath test moves into a temporary folder
 * because its results depend on the working directory. Each failure message quotes the input, so
 * that empty or odd inputs stay visible.
 */
#include "platform/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/format.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::ScopedCwd;

struct PathCase {
    std::string in;
    std::string want;
};

TEST(NewFolderName, KeepsTrailingDotsAndSpaces) {
    // A POSIX file system can store such names, so nothing is trimmed here.
    for (const std::string name : {"data.", "trail ", "x. ."})
        EXPECT_EQ(newFolderName(name), name);
}

TEST(CleanPath, Table) {
    // A ".." removes the name before it; with none left it stays in a relative path and vanishes
    // at the root. In "a/b/../../.." the first two cancel b and a, and the third remains as "..".
    const PathCase cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"a", "a"},
        {"a/", "a"},
        {"/a/b/", "/a/b"},
        {"a//b///c", "a/b/c"},
        {"./a/./b/.", "a/b"},
        {"a/b/../c", "a/c"},
        {"a/b/../../..", ".."},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"../a/../b", "../b"},
        {"/..", "/"},
        {"/../a/..", "/"},
        {"/../../a", "/a"},
        {"a/..", "."},
        {"..a/b..", "..a/b.."},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(cleanPath(c.in), c.want) << "cleanPath(" << quote(c.in) << ")";
    }
}

TEST(BaseName, Table) {
    // Trailing slashes are ignored, so "a/b//" still names b.
    const PathCase cases[] = {
        {"", "."},     {"/", "/"},     {"///", "/"}, {"a", "a"},         {"/a/b.zip", "b.zip"},
        {"a/b/", "b"}, {"a/b//", "b"}, {"/a", "a"},  {"a/.rar", ".rar"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(baseName(c.in), c.want) << "baseName(" << quote(c.in) << ")";
    }
}

TEST(DirName, Table) {
    // What follows the last slash is cut off and the rest cleaned: "a/b/" gives "a/b", not "a",
    // and "./a/../b/c" becomes "./a/../b" and then "b".
    const PathCase cases[] = {
        {"", "."},       {"a", "."},    {"/", "/"},
        {"/a", "/"},     {"a/b", "a"},  {"/a/b/c.zip", "/a/b"},
        {"a/b/", "a/b"}, {"a//b", "a"}, {"./a/../b/c", "b"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(dirName(c.in), c.want) << "dirName(" << quote(c.in) << ")";
    }
}

TEST(JoinPath, Table) {
    struct Case {
        std::string a, b, want;
    };
    // An empty part adds no slash, and the joined text is cleaned: "/in/x" with "../y" is
    // "/in/x/../y", which gives "/in/y".
    const Case cases[] = {
        {"", "", ""},
        {"a", "", "a"},
        {"", "b", "b"},
        {"a", "b", "a/b"},
        {"a/", "/b", "a/b"},
        {"/", "a", "/a"},
        {".", "a.zip", "a.zip"},
        {"/in", "", "/in"},
        {"/in/x", "../y", "/in/y"},
        {"a", "..", "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinPath(c.a, c.b), c.want)
            << "joinPath(" << quote(c.a) << ", " << quote(c.b) << ")";
    }
}

TEST(Extension, Table) {
    // The last dot counts only after the last separator, and a backslash is a separator here too:
    // "dir.d\file" has no extension, though "dir\a.rar" has one.
    const PathCase cases[] = {
        {"", ""},
        {"a", ""},
        {"a.zip", ".zip"},
        {"Archive.ZIP", ".ZIP"},
        {"x.tar.gz", ".gz"},
        {".rar", ".rar"},
        {"a.", "."},
        {"dir.d/file", ""},
        {"dir.d\\file", ""},
        {"dir\\a.rar", ".rar"},
        {"/in/a.b/c.7z", ".7z"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(extension(c.in), c.want) << "extension(" << quote(c.in) << ")";
    }
}

TEST(AbsolutePath, ResolvesAgainstWorkingDirectory) {
    support::TempDir tmp;
    // Declared after tmp and so destroyed before it: the process leaves the folder before the
    // folder's own object goes.
    ScopedCwd cwd(tmp.path());
    // The expected paths are built from tmp.path(), so it must be spelled just as the system
    // reports the working directory.
    ASSERT_EQ(currentDir().value, tmp.path());
    const PathCase cases[] = {
        {"", tmp.path()},         {".", tmp.path()},
        {"a.zip", tmp / "a.zip"}, {"./d//a.zip", tmp / "d/a.zip"},
        {"d/../d/", tmp / "d"},   {"..", dirName(tmp.path())},
        {"/x/../y/", "/y"},
    };
    for (const PathCase& c : cases) {
        const Result<std::string> got = absolutePath(c.in);
        ASSERT_TRUE(got.ok()) << got.err->message;
        EXPECT_EQ(got.value, c.want) << "absolutePath(" << quote(c.in) << ")";
    }
}

}  // namespace
}  // namespace wexlo
