/*
 * Runs readsMeet over a table of folder-and-name sets to pin down when a set of paths read
 * overlaps a set of paths written. Each row is checked in both argument orders. Two paths meet
 * when they are the same or one lies below the other, with the case of ASCII letters ignored.
 */
#include "intake/batch.h"

#include <gtest/gtest.h>

namespace wexlo {
namespace {

TEST(ReadsMeet, PathsOfOneFolderOrNestedOnes) {
    const struct {
        const char* name;
        // Each name is joined to its folder: reading "a" in /d covers /d/a, so a write to
        // /d/a/sub/f meets it, while /d/ab does not. An empty name covers the folder itself, and
        // an empty list covers nothing.
        FolderNames reads;
        FolderNames written;
        bool meet;
    } cases[] = {
        {"the same name", {"/d", {"a.zip", "a"}}, {"/d", {"a"}}, true},
        {"disjoint names", {"/d", {"b.zip", "b"}}, {"/d", {"a", "a.txt"}}, false},
        {"another folder", {"/e", {"a.zip", "a"}}, {"/d", {"a"}}, false},
        {"names differing in case", {"/d", {"B.zip", "B"}}, {"/d", {"b"}}, true},
        {"folders differing in case", {"/D/x", {"b"}}, {"/d/X", {"b"}}, true},
        {"only ASCII letters fold", {"/d", {"\xc3\x89"}}, {"/d", {"\xc3\xa9"}}, false},
        {"a prefix is no folder", {"/d", {"ab.zip", "ab"}}, {"/d", {"a"}}, false},
        {"the archive's folder is written", {"/d/a", {"x.zip", "x"}}, {"/d", {"a"}}, true},
        {"written below a target read", {"/d", {"a.zip", "a"}}, {"/d/a/sub", {"f"}}, true},
        {"written below another name", {"/d", {"b.zip", "b"}}, {"/d/a", {"f"}}, false},
        {"a target and an inner top-level name", {"/d", {"d.zip", "d"}}, {"/d", {"d", "e"}}, true},
        {"the archive's own name", {"/d", {"x.zip", "x"}}, {"/d", {"x.zip"}}, true},
        {"names not known read the whole folder", {"/d", {""}}, {"/d", {"a"}}, true},
        {"names not known write the whole folder", {"/d/a", {"b"}}, {"/d", {""}}, true},
        {"a trailing separator", {"/d/", {"a"}}, {"/d", {"a"}}, true},
        {"Windows separators", {"C:\\d", {"a"}}, {"c:\\D\\a", {"f"}}, true},
        {"nothing read", {"/d", {}}, {"/d", {"a"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readsMeet(c.reads, c.written), c.meet);
        EXPECT_EQ(readsMeet(c.written, c.reads), c.meet) << "either way round";
    }
}

}  // namespace
}  // namespace wexlo
