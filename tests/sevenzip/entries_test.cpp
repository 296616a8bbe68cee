/*
 * Checks what is read out of a 7-Zip listing: where an entry lands on disk under POSIX and Windows
 * name rules, the store that keeps those places, and the total size of the files. Text built by
 * line and sized goes through readBareListing, whose result feeds listingEntries or
 * listedTotalSize; listingEntries gives the store, which placesOf turns back into a plain list for
 * comparing. An empty optional is the answer where the exact one cannot be known, and it differs
 * from an empty list or a zero total.
 */
#include "sevenzip/entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wexlo {
namespace {

using Places = std::vector<std::pair<EntryKind, std::string>>;

// allOf passes a view, so each path is copied into a string of its own; the callback returns true
// to go on to the next entry.
Places placesOf(const ArchiveEntries& entries) {
    Places places;
    entries.allOf([&](EntryKind kind, std::string_view path) {
        places.emplace_back(kind, std::string(path));
        return true;
    });
    return places;
}

TEST(OutputPathOf, WhereSevenZipWrites) {
    // No value means that the place cannot be told for certain. This depends on the rules:
    // "D:x.txt" is a plain name on POSIX and in doubt on Windows.
    const std::optional<std::string> doubt;
    const struct {
        const char* name;
        std::string entry;
        std::optional<std::string> posix;
        std::optional<std::string> windows;
    } cases[] = {
        {"plain name", "a.txt", "a.txt", "a.txt"},
        {"spaces kept", "Photos 2024/img 1.jpg", "Photos 2024/img 1.jpg", "Photos 2024\\img 1.jpg"},
        {"leading separator dropped", "/abs/x.txt", "abs/x.txt", "abs\\x.txt"},
        {"empty and dot elements dropped", "./d//e/./f", "d/e/f", "d\\e\\f"},
        {"dot-dot elements dropped, not resolved", "d/../../e.txt", "d/e.txt", "d\\e.txt"},
        {"trailing separator", "dir/", "dir", "dir"},
        {"backslash: a name on POSIX, a separator on Windows", "a\\b.txt", doubt, "a\\b.txt"},
        {"drive prefix", "c:/drive.txt", "c:/drive.txt", "drive.txt"},
        {"drive-relative path", "D:x.txt", "D:x.txt", doubt},
        // As the official 7z.exe writes them.
        {"colon inside a name", "10:30 meeting.txt", "10:30 meeting.txt", "10_30 meeting.txt"},
        {"question mark", "what?.txt", "what?.txt", "what_.txt"},
        {"characters Windows names cannot hold", "a<b>|*\".txt", "a<b>|*\".txt", "a_b____.txt"},
        {"control character", "a\x01.txt", "a\x01.txt", "a_.txt"},
        {"trailing dots and spaces, each", "dots.. /x.", "dots.. /x.", "dots___\\x_"},
        {"a name of dots", "...", "...", "___"},
        {"leading space kept", " lead.txt", " lead.txt", " lead.txt"},
        {"device names", "con.txt/Aux/nul/COM0.log/lpt9/prn.tar.gz",
         "con.txt/Aux/nul/COM0.log/lpt9/prn.tar.gz",
         "_con.txt\\_Aux\\_nul\\_COM0.log\\_lpt9\\_prn.tar.gz"},
        {"device name before spaces", "aux .txt", "aux .txt", "_aux .txt"},
        {"no device once its dots are replaced", "AUX..", "AUX..", "AUX__"},
        {"no device with other digits", "COM\u00b9.txt/conin$", "COM\u00b9.txt/conin$",
         "COM\u00b9.txt\\conin$"},
        {"not a device name", "console.txt", "console.txt", "console.txt"},
        {"replacement character", "a\xEF\xBF\xBD.txt", doubt, doubt},
        {"NUL byte", std::string("a\0b", 3), doubt, doubt},
        {"Chinese name", "目录/文件 1.txt", "目录/文件 1.txt", "目录\\文件 1.txt"},
    };
    // Under Windows rules, characters are replaced before device names are looked for: "AUX.."
    // becomes "AUX__", which is no device, while "aux .txt" still has one before its dot and gets
    // a leading underscore. Trailing dots and spaces are replaced one by one, so "dots.. " ends in
    // three underscores.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outputPathOf(c.entry, NameRules::Posix), c.posix);
        EXPECT_EQ(outputPathOf(c.entry, NameRules::Windows), c.windows);
    }
}

TEST(ArchiveEntries, KeepsEveryPathAndKind) {
    // Shared beginnings of every length, shorter and longer neighbours, and a
    // shared part longer than 127 bytes, which takes two bytes to note.
    const std::string longFolder(300, 'f');
    const Places added = {
        {EntryKind::Folder, "Album"},
        {EntryKind::File, "Album/Disc 1/01.flac"},
        {EntryKind::File, "Album/Disc 1/02.flac"},
        {EntryKind::File, "Album/Disc 10/01.flac"},
        {EntryKind::File, "Al"},
        {EntryKind::File, "b"},
        {EntryKind::Folder, longFolder},
        {EntryKind::File, longFolder + "/x"},
        {EntryKind::File, longFolder + "/y"},
        {EntryKind::File, "Album/Disc 1/01.flac"},
    };
    ArchiveEntries entries;
    for (const auto& [kind, path] : added)
        entries.add(kind, path);
    entries.shrink();
    // The last path added repeats the second, and both count: the store keeps duplicates and
    // order, also after shrink.
    EXPECT_EQ(entries.size(), added.size());
    EXPECT_EQ(placesOf(entries), added);
    // Stops at the first false.
    int visited = 0;
    // The third call returns false, so allOf returns false and seven of the ten entries are not
    // visited.
    EXPECT_FALSE(entries.allOf([&](EntryKind, std::string_view) { return ++visited < 3; }));
    EXPECT_EQ(visited, 3);
}

// The attributes must be five characters for the path to begin at offset 53: 19 for date and time,
// 1 and 5 for the attributes, 13 for each size column with its space, 2 before the path. 1234 is
// the size that the total counts, 567 the packed one.
std::string line(const std::string& attributes, const std::string& path) {
    return "2024-05-01 10:00:00 " + attributes + "         1234          567  " + path;
}

// One line that cannot be read, or whose place is in doubt, makes the whole result empty, since a
// list with gaps would pass for a complete one. An empty listing is no such case and gives zero
// entries.
TEST(ListingEntries, ReadExactlyOrNotAtAll) {
    const std::optional<Places> none;
    const struct {
        const char* name;
        std::string listing;
        NameRules rules;
        std::optional<Places> want;
    } cases[] = {
        {"empty listing", "", NameRules::Posix, Places{}},
        {"files and folders",
         line("D....", "New folder") + "\n" + line("....A", "New folder/my file.txt") + "\n" +
             line(".....", "top.txt") + "\n",
         NameRules::Posix,
         Places{{EntryKind::Folder, "New folder"},
                {EntryKind::File, "New folder/my file.txt"},
                {EntryKind::File, "top.txt"}}},
        {"places as 7-Zip writes them",
         line("....A", "/abs/x") + "\n" + line("....A", "../up") + "\n", NameRules::Posix,
         Places{{EntryKind::File, "abs/x"}, {EntryKind::File, "up"}}},
        {"blank date and sizes", std::string(19, ' ') + " ....A" + std::string(28, ' ') + "d/f\n",
         NameRules::Posix, Places{{EntryKind::File, "d/f"}}},
        {"Windows line ends and separators", line("....A", "d\\f g") + "\r\n", NameRules::Windows,
         Places{{EntryKind::File, "d\\f g"}}},
        // On POSIX a name may end in a carriage return; 7-Zip ends lines with
        // a line feed there, so the carriage return is the name's.
        {"carriage return kept on POSIX", line("....A", "f") + "\r\n", NameRules::Posix,
         Places{{EntryKind::File, "f\r"}}},
        {"a line of another shape", line("....A", "a") + "\n" + "x y z d/f\n", NameRules::Posix,
         none},
        {"a D line", "D\n", NameRules::Posix, none},
        {"attributes not shown", line("     ", "a") + "\n", NameRules::Posix, none},
        {"names Windows cannot hold", line("....A", "a?") + "\n" + line("D....", "d.") + "\n",
         NameRules::Windows, Places{{EntryKind::File, "a_"}, {EntryKind::Folder, "d_"}}},
        {"a place in doubt", line("....A", "a") + "\n" + line("....A", "D:b") + "\n",
         NameRules::Windows, none},
        {"nothing left of a path", line("D....", "..") + "\n", NameRules::Posix, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ArchiveEntries> got =
            listingEntries(readBareListing(c.listing), c.rules);
        // Both must agree on having a value before either is read through the star.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(placesOf(*got), *c.want);
        }
    }
}

// A line with the size column as given ("" blank), right-aligned in 12
// characters or wider, and a blank packed size, as solid archives show it.
std::string sized(const std::string& attributes, const std::string& size, const std::string& path) {
    // The width test also keeps 12 - size.size() from wrapping, as it is unsigned: "7" gets 11
    // spaces, the 15 digits of "123456789012345" get none, and the columns after them move right.
    const std::string column = size.size() < 12 ? std::string(12 - size.size(), ' ') + size : size;
    return "2024-05-01 10:00:00 " + attributes + " " + column + " " + std::string(12, ' ') + "  " +
           path + "\n";
}

// Only files need a size. In the mixed row the sum is 3000 + 0 + 1234, the folders' blank and 0
// adding nothing. A file with a blank size makes the total unknown, and so does a line that is no
// entry. A sum past 64 bits stays at UINT64_MAX instead of wrapping to 0.
TEST(ListedTotalSize, FilesAddUpFoldersCountNothing) {
    const std::optional<uint64_t> unknown;
    const struct {
        const char* name;
        std::string listing;
        std::optional<uint64_t> want;
    } cases[] = {
        {"empty listing", "", 0},
        {"files and folders",
         sized("D....", "", "d") + sized("D....", "0", "d/sub") + sized(".....", "3000", "d/a") +
             sized("....A", "0", "d/empty") + line(".....", "d/sub/b"),
         3000 + 1234},
        {"a size wider than its column", sized(".....", "123456789012345", "big"), 123456789012345},
        {"Windows line ends", line(".....", "a") + "\r\n" + line(".....", "b") + "\r\n", 2468},
        {"blank attributes with a size", sized("     ", "7", "a"), 7},
        {"blank date",
         std::string(19, ' ') + " ....." + std::string(8, ' ') + "10240" + std::string(13, ' ') +
             "  x.tar\n",
         10240},
        {"a file without size (bzip2)", sized(".....", "10", "a") + sized(".....", "", "x.tar"),
         unknown},
        {"blank attributes and size", sized("     ", "", "x"), unknown},
        {"a line of another shape", sized(".....", "10", "a") + "x y z d/f\n", unknown},
        {"more than 64 bits hold",
         sized(".....", "18446744073709551615", "a") + sized(".....", "1", "b"), UINT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listedTotalSize(readBareListing(c.listing)), c.want);
    }
}

}  // namespace
}  // namespace wexlo
