/*
 * Checks the conversion of archive names written in an old code page: which names are to be
 * converted, what each becomes, and how a listing reads afterwards. NameConversion::of takes the
 * listed names and a decoder and yields two mappings, one from raw paths on disk to a new last
 * element, the other from listed paths to whole new paths; convertListedPaths then uses the
 * conversion on a parsed listing. A small table stands in for the real decoder. The flags that the
 * helpers set on a name decide whether it may be converted.
 */
#include "sevenzip/legacy_names.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/path.h"

namespace wexlo {
namespace {

// Names as a Chinese Windows writes them, in code page 936.
const std::string kData = "\xCA\xFD\xBE\xDD";   // 数据
// 0xD5 opens a two-byte UTF-8 sequence, but the 0xD5 after it is no continuation byte. Rows add
// this name where an archive needs proof that its names are not UTF-8.
const std::string kPhoto = "\xD5\xD5\xC6\xAC";  // 照片, not valid UTF-8
const std::string kOne = "\xD2\xBB";            // 一, valid UTF-8 by accident: һ
const std::string kSincere = "\xD5\x5C";        // 誠, whose second byte is that of "\"

// The characters above and nothing else, so that a name that should not be
// decoded shows when it is.
std::optional<std::string> tableDecoder(std::string_view bytes) {
    static const std::map<std::string, std::string> table = {
        {"\xCA\xFD", "数"}, {"\xBE\xDD", "据"}, {"\xD5\xD5", "照"},
        {"\xC6\xAC", "片"}, {"\xD2\xBB", "一"}, {"\xD5\x5C", "誠"},
    };
    std::string out;
    // An ASCII byte stands alone, and any other takes the next byte with it. This keeps the 0x5C
    // in D5 5C from being read as a backslash of its own.
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out += bytes[i++];
            continue;
        }
        const auto it = table.find(std::string(bytes.substr(i, 2)));
        if (it == table.end()) return std::nullopt;
        out += it->second;
        i += 2;
    }
    return out;
}

// These helpers fill ListedName by position: the path, then the flags that flagged,
// withUnicodeField and fromUnix set, in that order. Swapping those members would change the
// meaning here without an error from the compiler.
ListedName plain(std::string path) {
    return {std::move(path)};
}
ListedName flagged(std::string path) {
    return {std::move(path), true};
}
ListedName withUnicodeField(std::string path) {
    return {std::move(path), false, true};
}
ListedName fromUnix(std::string path) {
    return {std::move(path), false, false, true};
}

// A path on disk from "/"-separated elements.
std::string onDisk(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '/') c = kPathSeparator;
    return out;
}

// One name that is neither flagged, nor from a Unicode field, nor valid UTF-8 settles the whole
// archive: then a plain name like kOne is converted too, though it would pass as UTF-8. With kOne
// and UTF-8 names alone nothing changes. A name from Unix that is valid UTF-8 stays in either
// case.
TEST(NameConversion, PerArchiveDecisionAndPerElementNames) {
    using Map = std::map<std::string, std::string>;
    const struct {
        const char* name;
        std::vector<ListedName> listed;
        Map onDisk;       // raw path ("/"-separated here) -> converted last element
        Map listedPaths;  // listed path -> converted listed path
    } cases[] = {
        {"flat file",
         {plain(kData + ".txt")},
         {{kData + ".txt", "数据.txt"}},
         {{kData + ".txt", "数据.txt"}}},
        {"inner folder with a name valid UTF-8 by accident",
         {plain(kPhoto), plain(kPhoto + "/" + kOne + ".txt"), plain(kPhoto + "/" + kData + ".txt")},
         {{kPhoto, "照片"},
          {kPhoto + "/" + kOne + ".txt", "一.txt"},
          {kPhoto + "/" + kData + ".txt", "数据.txt"}},
         {{kPhoto, "照片"},
          {kPhoto + "/" + kOne + ".txt", "照片/一.txt"},
          {kPhoto + "/" + kData + ".txt", "照片/数据.txt"}}},
        {"folder only named by its files' paths",
         {plain(kPhoto + "/a.txt")},
         {{kPhoto, "照片"}},
         {{kPhoto + "/a.txt", "照片/a.txt"}}},
        {"every name valid UTF-8: nothing converted",
         {plain(kOne + ".txt"), plain("数据.txt")},
         {},
         {}},
        {"ASCII only", {plain("a/b.txt")}, {}, {}},
        {"a flagged entry's invalid name decides nothing", {flagged(kData + ".txt")}, {}, {}},
        {"flagged Chinese names stay beside converted ones",
         {flagged("照片/数据.txt"), plain(kData + ".txt")},
         {{kData + ".txt", "数据.txt"}},
         {{kData + ".txt", "数据.txt"}}},
        {"names from the Unicode path field stay",
         {withUnicodeField("数据.txt"), plain(kOne + ".txt"), plain(kPhoto)},
         {{kOne + ".txt", "一.txt"}, {kPhoto, "照片"}},
         {{kOne + ".txt", "一.txt"}, {kPhoto, "照片"}}},
        {"written on Unix: valid UTF-8 stays, other bytes convert",
         {fromUnix("数据.txt"), fromUnix(kData + ".txt")},
         {{kData + ".txt", "数据.txt"}},
         {{kData + ".txt", "数据.txt"}}},
        {"an element that does not decode keeps its bytes",
         {plain(kPhoto + "/\x80x.txt")},
         {{kPhoto, "照片"}},
         {{kPhoto + "/\x80x.txt", "照片/\x80x.txt"}}},
        {"a folder that also holds a kept name keeps its own",
         {flagged(kOne + "/a.txt"), plain(kOne + "/" + kData + ".txt"), plain(kPhoto)},
         {{kOne + "/" + kData + ".txt", "数据.txt"}, {kPhoto, "照片"}},
         {{kOne + "/" + kData + ".txt", kOne + "/数据.txt"}, {kPhoto, "照片"}}},
        {"a backslash byte inside a character is no separator",
         {plain(kSincere + ".txt"), plain(kPhoto)},
         {{kSincere + ".txt", "誠.txt"}, {kPhoto, "照片"}},
         {{kSincere + ".txt", "誠.txt"}, {kPhoto, "照片"}}},
        {"pieces 7-Zip drops stay in the listed path, not on disk",
         {plain("./" + kPhoto + "//" + kData)},
         {{kPhoto, "照片"}, {kPhoto + "/" + kData, "数据"}},
         {{"./" + kPhoto + "//" + kData, "./照片//数据"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder is shared by the entries below it, so its raw bytes stay when one of them is a
        // kept name: kOne + "/a.txt" is flagged, hence kOne remains, while the file beside it
        // becomes 数据.txt.
        const NameConversion got = NameConversion::of(c.listed, tableDecoder);
        EXPECT_EQ(got.onDisk.size(), c.onDisk.size());
        for (const auto& [raw, name] : c.onDisk)
            EXPECT_EQ(got.onDisk.nameOf(onDisk(raw)), std::optional<std::string_view>(name)) << raw;
        EXPECT_EQ(Map(got.listedPaths.begin(), got.listedPaths.end()), c.listedPaths);
    }
}

// nameOf takes raw paths and answers nothing for one that keeps its name: an ASCII last element
// under a converted folder, a flagged name, or a name in its converted form.
TEST(NameConversion, NoNameForPathsLeftAlone) {
    const NameConversion got =
        NameConversion::of({plain(kPhoto + "/a.txt"), flagged("数据.txt")}, tableDecoder);
    EXPECT_EQ(got.onDisk.nameOf(kPhoto), std::optional<std::string_view>("照片"));
    EXPECT_EQ(got.onDisk.nameOf(onDisk(kPhoto + "/a.txt")), std::nullopt);
    EXPECT_EQ(got.onDisk.nameOf("数据.txt"), std::nullopt);
    EXPECT_EQ(got.onDisk.nameOf("照片"), std::nullopt);
}

TEST(NameConversion, TriggersAndZipHeads) {
    EXPECT_FALSE(showsNonUtf8Name(""));
    EXPECT_FALSE(showsNonUtf8Name("2024-01-01 00:00:00 ....A 1 1  a.txt\n"));
    EXPECT_FALSE(showsNonUtf8Name("2024-01-01 00:00:00 ....A 1 1  照片/" + kOne + ".txt\n"));
    EXPECT_TRUE(showsNonUtf8Name("2024-01-01 00:00:00 ....A 1 1  " + kPhoto + "\n"));

    // The length is given because the text holds a NUL. A ZIP file with entries opens with a local
    // header, PK 03 04, or with a four-byte marker before it; the marker alone, or the end record
    // of an empty archive, does not count.
    EXPECT_TRUE(hasZipHead(std::string("PK\x03\x04\x14\x00", 6)));
    EXPECT_TRUE(hasZipHead("PK\x07\x08PK\x03\x04"));
    EXPECT_TRUE(hasZipHead("PK00PK\x03\x04"));
    EXPECT_FALSE(hasZipHead("PK\x07\x08junk"));
    EXPECT_FALSE(hasZipHead(std::string("PK\x05\x06\x00\x00", 6)));  // empty: no names
    EXPECT_FALSE(hasZipHead("Rar!\x1A\x07"));
    EXPECT_FALSE(hasZipHead("7z\xBC\xAF\x27\x1C"));
    EXPECT_FALSE(hasZipHead(""));
}

// The code page is chosen by these names, so a name that stays as it is must not have a say.
// Elements come out once, in the order first met: kPhoto is in two paths of the first row and is
// returned once.
TEST(NameConversion, NamesToChooseTheCodePageBy) {
    const struct {
        const char* name;
        std::vector<ListedName> listed;
        std::vector<std::string> toConvert;
        bool fromUnix;
    } cases[] = {
        {"each element once, ASCII ones left out",
         {plain(kPhoto), plain(kPhoto + "/" + kData + ".txt"), plain("a/" + kOne + ".txt")},
         {kPhoto, kData + ".txt", kOne + ".txt"},
         false},
        {"flagged and Unicode field names left out",
         {flagged(kData), withUnicodeField("数据.txt"), plain(kPhoto)},
         {kPhoto},
         false},
        {"valid UTF-8 from Unix stays, other bytes from Unix convert",
         {fromUnix("数据.txt"), fromUnix(kPhoto)},
         {kPhoto},
         true},
        {"every name valid UTF-8: nothing", {plain(kOne + ".txt"), fromUnix("数据")}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namesToConvert(c.listed), c.toConvert);
        // True when a name from Unix is among those to convert, not merely in the list: the last
        // row has one that stays, and gives false.
        EXPECT_EQ(convertsUnixName(c.listed), c.fromUnix);
    }
}

TEST(NameConversion, Latin1ListingBackToBytes) {
    std::vector<ListedName> names = {
        plain("\u00CA\u00FD\u00BE\u00DD.txt"),  // 数据.txt in 936, read as Latin-1
        plain("\u008F\u0090 x"),                // C1 controls stand for bytes too
        flagged("数据.txt"),
        withUnicodeField("照片"),
        plain("数据"),  // not Latin-1: as 7-Zip gave it
    };
    // Works in place, one character to one byte: U+00CA becomes 0xCA. A name with a character
    // above U+00FF does not fit and stays whole, as do flagged and Unicode field names.
    latin1ToBytes(names);
    EXPECT_EQ(names[0].path, kData + ".txt");
    EXPECT_EQ(names[1].path, "\x8F\x90 x");
    EXPECT_EQ(names[2].path, "数据.txt");
    EXPECT_EQ(names[3].path, "照片");
    EXPECT_EQ(names[4].path, "数据");
}

TEST(NameConversion, BareListingShowsTheConvertedPaths) {
    const std::string head = "2024-05-01 10:00:00 ....A           11           11  ";
    const std::string folder = "2024-05-01 10:00:00 D....            0            0  ";
    // A path whose line is one byte short of the limit, and longer once converted.
    const std::string longName = kPhoto + std::string(kMaxListingLine - 1 - head.size() - 4, 'x');
    const NameConversion conversion =
        NameConversion::of({plain(kPhoto), plain(kPhoto + "/" + kOne + ".txt"), plain("a.txt"),
                            plain(kSincere + ".txt"), plain(longName)},
                           tableDecoder);
    using Paths = std::vector<std::string>;
    const struct {
        const char* name;
        std::string listing;
        Paths want;
        bool folder;
        bool tooLong = false;
    } cases[] = {
        {"entries",
         folder + kPhoto + "\n" + head + kPhoto + "/" + kOne + ".txt\n" + head + "a.txt\n",
         {"照片", "照片/一.txt", "a.txt"},
         true},
        {"last line without line feed", head + kPhoto + "/" + kOne + ".txt", {"照片/一.txt"}, true},
        {"lines of another shape stay", "Warning: " + kPhoto + "\n\n", {}, false},
        {"an unknown path stays", head + kData + "\n", {kData}, false},
        // The listing rule reads the converted name, which has no "\\".
        {"a trail byte 0x5C is gone", head + kSincere + ".txt\n", {"誠.txt"}, false},
        // On POSIX the carriage return is the name's, so it is another name.
        {"a name ending in a carriage return", head + kPhoto + "\r\n", {kPhoto + "\r"}, false},
        {"a line made too long",
         head + longName + "\n" + head + "d/x\n",
         {"照片" + longName.substr(4), "d/x"},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BareListing listing = readBareListing(c.listing);
        convertListedPaths(listing, conversion);
        Paths paths;
        for (const ListedEntry& entry : listing.entries)
            paths.emplace_back(entry.path);
        EXPECT_EQ(paths, c.want);
        // The rule runs on the converted paths. In the last row 照片 takes six bytes instead of
        // four, so the line grows from kMaxListingLine - 1 to kMaxListingLine + 1; that gives an
        // error and false, although "d/x" follows.
        const Result<bool> folder = listingHasFolder(listing);
        EXPECT_EQ(folder.value, c.folder);
        EXPECT_EQ(folder.err.has_value(), c.tooLong);
    }
}

}  // namespace
}  // namespace wexlo
