#include "sevenzip/listing.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/listing_reference.h"

namespace wexlo {
namespace {

using support::ReferenceListing;
using support::referenceListing;
using support::splitFields;

const std::string kTooLong = "读取 7-Zip 输出失败: 行过长";

struct ListingCase {
    const char* name;
    std::string output;
    bool folder;
    bool tooLong = false;
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// 7-Zip's bare listing: date, time, attributes, size, packed size, path.
std::string entry(const std::string& path, const std::string& attr = "....A") {
    return "2024-05-01 10:00:00 " + attr + "         1234          567  " + path;
}

// A line of another shape: single spaces, no columns.
std::string loose(const std::string& path) {
    return "2024-05-01 10:00:00 ....A 1234 567 " + path;
}

std::vector<ListingCase> listingCases() {
    const std::string padFile = entry("x");
    const std::string blankDate(19, ' ');
    return {
        {"empty listing", "", false},
        {"only line feeds", "\n\r\n\n", false},
        {"D line without any separator", "D\n", true},
        {"D first byte wins over a flat listing", entry("a.txt") + "\nDx y\n", true},
        {"lower-case d is not a folder mark", "d a b c\n", false},
        {"D not at the first byte", " D a b c\n", false},
        {"all top level, one of them a folder entry",
         entry("readme.txt") + "\n" + entry("docs", "D....") + "\n" + entry("b.bin") + "\n", false},
        {"top-level folder entry with a space", entry("New folder", "D....") + "\n", false},
        {"entry inside a folder", entry("a.txt") + "\n" + entry("dir/b.txt") + "\n", true},
        {"backslash separator", entry("dir\\b.txt") + "\n", true},
        {"trailing separator", entry("dir/") + "\n", true},
        // The whole path counts, white space and all.
        {"space in the file name", entry("Photos 2024/img 1.jpg") + "\n", true},
        {"space in the file name only", entry("docs/my file.txt") + "\n", true},
        {"space after the separator", entry("dir/ x") + "\n", true},
        {"tab in the file name", entry("dir/a\tb") + "\n", true},
        {"ideographic space in the file name",
         entry("目录/a\xE3\x80\x80"
               "b") +
             "\n",
         true},
        {"no-break space in a top-level name",
         entry("a\xC2\xA0"
               "b/") +
             "\n",
         true},
        {"path of spaces and a separator", entry("  /  ") + "\n", true},
        {"top-level name with spaces and a slash-free tail", entry("a b c d") + "\n", false},
        {"folder entry below a folder", entry("New folder/sub dir", "D....") + "\n", true},
        {"blank date and time", blankDate + " ....A         1234          567  d/my f\n", true},
        {"blank attributes", "2024-05-01 10:00:00               1234          567  d/my f\n", true},
        {"blank sizes", "2024-05-01 10:00:00 ....A                            d/my f\n", true},
        {"blank packed size (solid block)",
         "2024-05-01 10:00:00 ....A      5000000               docs/my file.txt\n", true},
        {"sizes wider than their column",
         "2024-05-01 10:00:00 ....A 1234567890123 9876543210987  d/my f\n", true},
        {"size exactly as wide as its column",
         "2024-05-01 10:00:00 ....A 123456789012          567  d/my f\n", true},
        {"CRLF after a shaped line", entry("d/my file.txt") + "\r\n", true},
        {"shaped line without separator, then one with", entry("a b") + "\n" + entry("c/d e"),
         true},
        // Lines of other shapes keep the last part's rule.
        {"other shape: space in the file name hides the separator", loose("dir/my file.txt"),
         false},
        {"other shape: space only in the folder part", loose("my dir/file.txt") + "\n", true},
        {"one space before the path",
         "2024-05-01 10:00:00 ....A         1234          567 d/my f\n", false},
        {"three spaces before the path are part of it",
         "2024-05-01 10:00:00 ....A         1234          567   d/my f\n", true},
        {"padding wider than the column",
         "2024-05-01 10:00:00 ....A          1234          567  d/x y\n", false},
        {"number narrower than the column",
         "2024-05-01 10:00:00 ....A        1234          567  d/x y\n", false},
        {"letter in a size", "2024-05-01 10:00:00 ....A         12x4          567  d/x y\n", false},
        {"other attribute letter", entry("d/x y", "..X..") + "\n", false},
        {"date with slashes", "2024/05/01 10:00:00 ....A         1234          567  d/x y\n",
         false},
        {"half-blank date", "2024-05-01          ....A         1234          567  d/x y\n", false},
        {"fewer than four parts with a separator", "a b dir/c\n", false},
        {"exactly four parts", "a b c dir/d\n", true},
        {"separator only in a middle part", "a b/c d e\n", false},
        {"tabs and runs of spaces", "a\t\tb   c \t dir/e\n", true},
        {"trailing white space after the path", loose("dir/f") + "   \t\n", true},
        {"no-break space splits parts",
         "a b c\xC2\xA0"
         "dir/x\n",
         true},
        {"ideographic space splits parts",
         "a b\xE3\x80\x80"
         "c dir/x\n",
         true},
        {"U+2005 after the separator", loose("dir/a\xE2\x80\x85z") + "\n", false},
        {"U+205F after the separator", loose("dir/a\xE2\x81\x9Fz") + "\n", false},
        {"U+1680 after the separator", loose("dir/a\xE1\x9A\x80z") + "\n", false},
        {"U+0085 after the separator", loose("dir/a\xC2\x85z") + "\n", false},
        {"U+200B is not white space", loose("dir/a\xE2\x80\x8Bz") + "\n", true},
        {"invalid bytes are not white space", loose("dir/a\xFF\xC2z") + "\n", true},
        {"truncated space sequence at the end", loose("dir/a\xE2\x80") + "\n", true},
        {"CRLF line ends", entry("a.txt") + "\r\n" + entry("d/b.txt") + "\r\n", true},
        {"CR inside a line ends no line (D)", "x\rD\n", false},
        {"last line without line feed", entry("a.txt") + "\n" + entry("d/b.txt"), true},
        {"last line without line feed, with CR", "D\r", true},
        {"CR inside a line ends no line (parts)", "a b c\rdir/x\n", true},
        {"line of 65,535 bytes is read", repeat('x', 65535) + "\n" + "D\n", true},
        {"line of 65,536 bytes stops the reading", repeat('x', 65536) + "\nD\n", false, true},
        {"65,535 bytes with CR counted", repeat('x', 65534) + "\r\nD\n", true},
        {"65,536 bytes with CR counted", repeat('x', 65535) + "\r\nD\n", false, true},
        {"last line of 65,535 bytes", repeat('x', 65534) + "\r", false},
        {"last line of 65,536 bytes", repeat('x', 65536), false, true},
        {"last line of 65,536 bytes ending in CR", repeat('x', 65535) + "\r", false, true},
        {"D line before an overlong line", "D\n" + repeat('x', 70000) + "\n", true},
        {"folder line before an overlong line", entry("d/x") + "\n" + repeat('x', 70000), true},
        {"flat lines, then an overlong one", padFile + "\n" + repeat('x', 70000) + "\nD\n", false,
         true},
    };
}

TEST(ListingHasFolder, Rule) {
    for (const ListingCase& c : listingCases()) {
        SCOPED_TRACE(c.name);
        const Result<bool> got = listingHasFolder(readBareListing(c.output));
        EXPECT_EQ(got.value, c.folder);
        if (c.tooLong) {
            ASSERT_TRUE(got.err.has_value());
            EXPECT_EQ(got.err->message, kTooLong);
        } else {
            EXPECT_FALSE(got.err.has_value()) << got.err->message;
        }
    }
}

TEST(BareListingEntry, Columns) {
    const struct {
        const char* name;
        std::string line;
        std::optional<std::pair<std::string, std::string>> want;  // attributes, path
    } cases[] = {
        {"file", entry("a b/c d.txt"), {{"....A", "a b/c d.txt"}}},
        {"folder", entry("New folder", "D...."), {{"D....", "New folder"}}},
        {"leading and trailing spaces stay in the path", entry(" x ", "....."), {{".....", " x "}}},
        {"empty path", entry(""), {{"....A", ""}}},
        {"every column blank", std::string(53, ' ') + "p", {{"     ", "p"}}},
        {"wide numbers",
         "2024-05-01 10:00:00 ....A 1234567890123 12345678901234  p",
         {{"....A", "p"}}},
        {"blank packed size",
         "2024-05-01 10:00:00 ....A      5000000               p",
         {{"....A", "p"}}},
        {"cut before the path", entry("").substr(0, 52), std::nullopt},
        {"one space before the path", entry("").substr(0, 52) + "p", std::nullopt},
        {"blank field one too wide", "2024-05-01 10:00:00 ....A                          567  p",
         std::nullopt},
        {"number one too narrow", "2024-05-01 10:00:00 ....A        1234          567  p",
         std::nullopt},
        {"padded number one too wide", "2024-05-01 10:00:00 ....A          1234          567  p",
         std::nullopt},
        {"minus sign", "2024-05-01 10:00:00 ....A        -1234          567  p", std::nullopt},
        {"attribute letter unknown", entry("p", "....X"), std::nullopt},
        {"attributes partly blank", entry("p", "D    "), std::nullopt},
        {"time without seconds", "2024-05-01 10:00    ....A         1234          567  p",
         std::nullopt},
        {"D line", "D....  x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<BareEntry> got = bareListingEntry(c.line);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->attributes, c.want->first);
            EXPECT_EQ(got->path, c.want->second);
        }
        EXPECT_EQ(support::referencePath(c.line).has_value(), c.want.has_value());
    }
}

TEST(ListingReference, SplitsAtUnicodeSpace) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(splitFields("  a  b\tc\xe2\x80\x83"
                          "d  "),
              (Parts{"a", "b", "c", "d"}));
    EXPECT_EQ(splitFields(""), Parts{});
    EXPECT_EQ(splitFields(" \n "), Parts{});
    EXPECT_EQ(splitFields("x\xff y"), (Parts{"x\xff", "y"}));
}

// Lead bytes of code page 936 (GBK): 0x81 to 0xFE.
LeadBytes gbkLeadBytes() {
    LeadBytes lead{};
    for (int b = 0x81; b <= 0xFE; ++b)
        lead[b] = true;
    return lead;
}

TEST(ListingHasFolder, DoubleByteCodePage) {
    // In GBK 誠 is D5 5C and 運 DF 5C: their second byte is that of "\".
    const std::string cheng = "\xD5\x5C";
    const std::string yun = "\xDF\x5C";
    const std::string pin = "\xC6\xB7";  // 品
    const struct {
        const char* name;
        std::string output;
        bool folder;
    } cases[] = {
        {"trail byte 0x5C is no separator", entry(cheng + pin + ".txt") + "\r\n", false},
        {"name ending in such a character", entry("a" + yun) + "\r\n", false},
        {"real separator after a double-byte character", entry(cheng + "\\b.txt") + "\r\n", true},
        {"slash separator", entry(yun + "/" + cheng) + "\r\n", true},
        {"separator in a path with spaces", entry(pin + " " + cheng + "\\b c.txt") + "\r\n", true},
        {"trail byte 0x5C in a name with spaces", entry(cheng + " " + yun + " x") + "\r\n", false},
        {"lead byte as the last byte of a line", entry("a\\" + std::string("\xD5")) + "\n", true},
        // Not in a real listing, but the byte after a lead byte is never read alone.
        {"lead byte takes the next byte, even a space", "a b c x\\\xD5 y\n", true},
        {"D line", "D\n", true},
        {"fewer than four parts", "a b " + cheng + "/x\n", false},
        {"ASCII white space still splits", "a\tb  c " + pin + "\\x\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<bool> got = listingHasFolder(readBareListing(c.output, gbkLeadBytes()));
        ASSERT_FALSE(got.err.has_value()) << got.err->message;
        EXPECT_EQ(got.value, c.folder);
    }
    // Read without the code page, the flat listing seems to have a folder.
    EXPECT_TRUE(listingHasFolder(readBareListing(entry(cheng + pin + ".txt"))).value);
}

TEST(BareListing, DecodedPathsKeepWhatTheRuleRead) {
    const std::string cheng = "\xD5\x5C";  // 誠
    const std::string pin = "\xC6\xB7";    // 品
    // Those two characters, ASCII as it is, and nothing else.
    const NameDecoder decode = [&](std::string_view bytes) -> std::optional<std::string> {
        std::string out;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (static_cast<unsigned char>(bytes[i]) < 0x80) {
                out += bytes[i];
            } else if (bytes.substr(i, 2) == cheng) {
                out += "誠", ++i;
            } else if (bytes.substr(i, 2) == pin) {
                out += "品", ++i;
            } else {
                return std::nullopt;
            }
        }
        return out;
    };
    // A line (CR LF end) one byte short of the limit as written, not once decoded.
    const std::string longPath = cheng + repeat('x', kMaxListingLine - 2 - entry("").size() - 2);
    const struct {
        const char* name;
        std::string output;
        bool decoded;
        std::vector<std::string> paths;  // without the carriage returns of the line ends
        bool folder;
    } cases[] = {
        {"names of both",
         entry(cheng + pin + ".txt") + "\r\n" + entry("a/b") + "\r\n",
         true,
         {"誠品.txt", "a/b"},
         true},
        {"a name that does not decode",
         entry("a") + "\r\n" + entry("\xFF\xFF") + "\r\n",
         false,
         {},
         false},
        {"line lengths as written",
         entry(longPath) + "\r\n" + entry("d/x") + "\r\n",
         true,
         {"誠" + longPath.substr(2), "d/x"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BareListing listing = readBareListing(c.output, gbkLeadBytes());
        ASSERT_EQ(decodeListedPaths(listing, decode), c.decoded);
        if (c.decoded) {
            std::vector<std::string> paths;
            for (const ListedEntry& e : listing.entries)
                paths.emplace_back(listedPath(e));
            EXPECT_EQ(paths, c.paths);
        }
        const Result<bool> got = listingHasFolder(listing);
        ASSERT_FALSE(got.err.has_value()) << got.err->message;
        EXPECT_EQ(got.value, c.folder);
    }
}

TEST(ListingHasFolder, MatchesThePlainReading) {
    // Pieces that stress the column and part boundaries: every white-space
    // character, near misses of their byte forms, invalid bytes, separators
    // and the columns of the bare listing.
    const std::vector<std::string> pieces = {
        "a",
        "xy",
        "/",
        "\\",
        " ",
        "\t",
        "\v",
        "\f",
        "\r",
        "\xC2\x85",
        "\xC2\xA0",
        "\xC2\x86",
        "\xC2",  // U+0085, U+00A0, near misses
        "\xE1\x9A\x80",
        "\xE1\x9A",
        "\xE2\x80\x80",
        "\xE2\x80\x8A",
        "\xE2\x80\x8B",
        "\xE2\x80\xA8",
        "\xE2\x80\xA9",
        "\xE2\x80\xAF",
        "\xE2\x81\x9F",
        "\xE2\x80",
        "\xE3\x80\x80",
        "\xE3\x80\x81",
        "\x80",
        "\xFF",
        "\xE4\xB8\xAD",
        "D",
        // Column prefixes of the bare listing, exact and slightly off.
        entry(""),
        std::string(53, ' '),
        "2024-05-01 10:00:00 ....A 1234567890123          567  ",
        "2024-05-01 10:00:00 ....A         1234          567 ",
        "2024-05-01 10:00:00 D....  ",
    };
    std::mt19937 random(12345);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 14);
    for (int n = 0; n < 50000; ++n) {
        std::string line;
        for (int k = length(random); k > 0; --k)
            line += pieces[pick(random)];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const Result<bool> got = listingHasFolder(readBareListing(line));
        ASSERT_FALSE(got.err.has_value());
        ASSERT_EQ(got.value, referenceListing(line) == ReferenceListing::Folder)
            << ::testing::PrintToString(line);
    }
}

// Speed is measured by the benchmarks; here a listing of a million lines only
// has to come out right.
TEST(LongListingHasFolder, LargeFlatListing) {
    std::string listing;
    for (int i = 0; i < 1000000; ++i)
        listing += entry("file" + std::to_string(i) + ".txt") + "\r\n";
    const Result<bool> got = listingHasFolder(readBareListing(listing));
    EXPECT_FALSE(got.value);
    EXPECT_FALSE(got.err.has_value());
}

TEST(ListedNames, FlagsOfDetailedListings) {
    // As 7-Zip 26 prints a ZIP archive's entries: a Windows one in code page
    // 936 (bytes), one of its own (UTF-8 flag, NTFS times), one from Info-ZIP
    // with its Unicode path field.
    const std::string output =
        "Path = \xD5\xD5\xC6\xAC\nFolder = +\nCharacteristics = \nHost OS = FAT\n\n"
        "Path = a/\xCA\xFD.txt\nFolder = -\nCharacteristics = NTFS : Encrypt UTF8\n"
        "Host OS = FAT\nVersion = 20\n\n"
        "Path = \xE6\x95\xB0.txt\nCharacteristics = up\nHost OS = Unix\n\n"
        "Path = b\nCharacteristics = UT:MA:1 ux\nHost OS = Unix\n"
        "Path = c\r\nCharacteristics = UTF8X Descriptor\r\n";
    EXPECT_EQ(listedNames(output), (std::vector<ListedName>{
                                       {"\xD5\xD5\xC6\xAC", false, false, false},
                                       {"a/\xCA\xFD.txt", true, false, false},
                                       {"\xE6\x95\xB0.txt", false, true, true},
                                       {"b", false, false, true},
                                       {"c", false, false, false},
                                   }));
    EXPECT_TRUE(listedNames("").empty());
    EXPECT_TRUE(listedNames("Characteristics = UTF8\nHost OS = Unix\n").empty());
}

}  // namespace
}  // namespace wexlo
