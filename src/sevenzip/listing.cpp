#include "sevenzip/listing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include "core/text.h"
#include "sevenzip/output_lines.h"

namespace wexlo {

namespace {

// Byte classes for the scan of one line.
enum : unsigned char { kPlain, kAsciiSpace, kSeparator, kSpaceLead, kDoubleByteLead };

using Classes = std::array<unsigned char, 256>;

constexpr Classes makeClasses() {
    Classes classes{};
    for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '})
        classes[c] = kAsciiSpace;
    classes['/'] = kSeparator;
    classes['\\'] = kSeparator;
    // First bytes of the non-ASCII white-space characters.
    for (unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3})
        classes[c] = kSpaceLead;
    return classes;
}

constexpr Classes kClasses = makeClasses();

// In a double-byte code page the lead bytes (all above 0x80) start a
// two-byte character: no UTF-8 white space can start there.
Classes classesFor(const LeadBytes& leadBytes) {
    Classes classes = kClasses;
    for (size_t b = 0; b < classes.size(); ++b) {
        if (leadBytes[b]) classes[b] = kDoubleByteLead;
    }
    return classes;
}

// Length of the non-ASCII white-space character starting at line[i], or 0.
// Every such character starts with a lead byte and goes on with continuation
// bytes only, so a byte match here is exactly what a full UTF-8 decode would
// find, whatever invalid bytes surround it.
size_t unicodeSpaceAt(std::string_view line, size_t i) {
    const size_t left = line.size() - i;
    const auto b = [&](size_t k) { return static_cast<unsigned char>(line[i + k]); };
    if (left >= 2 && b(0) == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    if (left < 3) return 0;
    switch (b(0)) {
        case 0xE1:  // U+1680
            return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
        case 0xE2:
            if (b(1) == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
                const unsigned char c = b(2);
                return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
            }
            return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;  // U+205F
        case 0xE3:                                        // U+3000
            return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
        default:
            return 0;
    }
}

// The same answer as "at least 4 white-space separated parts, and the last
// one contains a separator", without building the list of parts. Out of line:
// inlined beside the reading of the columns, it made lines of other shapes
// take a fifth longer.
[[gnu::noinline]] bool lastOfFourPartsHasSeparator(std::string_view line, const Classes& classes) {
    size_t parts = 0;
    bool inPart = false;
    bool lastHasSeparator = false;
    for (size_t i = 0; i < line.size();) {
        const unsigned char cls = classes[static_cast<unsigned char>(line[i])];
        size_t spaceLen = cls == kAsciiSpace ? 1 : 0;
        if (cls == kSpaceLead) spaceLen = unicodeSpaceAt(line, i);
        if (spaceLen > 0) {
            inPart = false;
            i += spaceLen;
            continue;
        }
        if (!inPart) {
            inPart = true;
            ++parts;
            lastHasSeparator = false;
        }
        if (cls == kSeparator) lastHasSeparator = true;
        // A trail byte may be 0x5C, the byte of "\": it is part of the character.
        i += cls == kDoubleByteLead ? 2 : 1;
    }
    return parts >= 4 && lastHasSeparator;
}

// Whether the path has a separator. A trail byte may be 0x5C, the byte of
// "\\": it is part of its character.
bool pathHasSeparator(std::string_view path, const Classes& classes, bool doubleByte) {
    // A byte at a time: find_first_of looks each byte up in the set by a call.
    if (!doubleByte) {
        return std::any_of(path.begin(), path.end(), [](char c) { return c == '/' || c == '\\'; });
    }
    for (size_t i = 0; i < path.size();) {
        const unsigned char cls = classes[static_cast<unsigned char>(path[i])];
        if (cls == kSeparator) return true;
        i += cls == kDoubleByteLead ? 2 : 1;
    }
    return false;
}

// The listing rule for a line that is not of the bare listing's shape.
bool otherLineShowsFolder(std::string_view line, const Classes& classes) {
    if (line[0] == 'D') return true;
    // Most lines have no separator at all: skip them cheaply.
    if (!std::memchr(line.data(), '/', line.size()) &&
        !std::memchr(line.data(), '\\', line.size())) {
        return false;
    }
    return lastOfFourPartsHasSeparator(line, classes);
}

// The digits of a size column; UINT64_MAX beyond 64 bits, more than any
// file system holds.
uint64_t sizeOf(std::string_view digits) {
    uint64_t size = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    return ec == std::errc() ? size : std::numeric_limits<uint64_t>::max();
}

ListedEntry listedEntry(const BareEntry& entry, std::string_view line, std::string_view whole,
                        const Classes& classes, bool doubleByte) {
    ListedEntry listed;
    // The path runs to the end of the line, so the carriage return that the
    // line end took is right behind it.
    listed.path =
        std::string_view(entry.path.data(), entry.path.size() + (whole.size() - line.size()));
    listed.size = entry.size.empty() ? 0 : sizeOf(entry.size);
    listed.columns =
        static_cast<uint32_t>(std::min<size_t>(entry.path.data() - line.data(), kMaxListingLine));
    listed.kind = entry.attributes[0];
    listed.sizeShown = !entry.size.empty();
    listed.separator = pathHasSeparator(entry.path, classes, doubleByte);
    listed.tooLong = whole.size() >= kMaxListingLine;
    return listed;
}

}  // namespace

std::optional<BareEntry> bareListingEntry(std::string_view line) {
    // Date and time as 7-Zip writes them: "2024-05-01 10:00:00".
    static constexpr std::string_view kDateShape = "0000-00-00 00:00:00";
    constexpr size_t kDate = kDateShape.size();
    constexpr size_t kAttributes = 5;
    constexpr size_t kNumber = 12;
    // The shortest line: the fixed columns, blank numbers and the two spaces.
    if (line.size() < kDate + 1 + kAttributes + 1 + kNumber + 1 + kNumber + 2) return std::nullopt;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (line[kDate] != ' ') return std::nullopt;
    // The numbers first: a line of another shape most often fails there, and
    // cheaply. Each comes after one space: all blank, or padded on the left
    // to the column's width, or wider than it without padding.
    size_t pos = kDate + 1 + kAttributes;
    std::string_view size;
    for (int column = 0; column < 2; ++column) {
        if (pos >= line.size() || line[pos] != ' ') return std::nullopt;
        ++pos;
        size_t spaces = 0;
        while (spaces < kNumber && pos + spaces < line.size() && line[pos + spaces] == ' ')
            ++spaces;
        size_t digits = 0;
        while (spaces < kNumber && pos + spaces + digits < line.size() &&
               isDigit(line[pos + spaces + digits])) {
            ++digits;
        }
        const size_t width = spaces + digits;
        if (width < kNumber || (spaces > 0 && width > kNumber)) return std::nullopt;
        if (column == 0) size = line.substr(pos + spaces, digits);
        pos += width;
    }
    if (line.substr(pos, 2) != "  ") return std::nullopt;
    const std::string_view attributes = line.substr(kDate + 1, kAttributes);
    const auto isAttribute = [](char c) {
        return c == 'D' || c == 'R' || c == 'H' || c == 'S' || c == 'A' || c == '.';
    };
    if (attributes != "     " && !std::all_of(attributes.begin(), attributes.end(), isAttribute))
        return std::nullopt;
    const std::string_view date = line.substr(0, kDate);
    if (date.find_first_not_of(' ') != std::string_view::npos) {
        for (size_t i = 0; i < kDate; ++i) {
            const bool ok = kDateShape[i] == '0' ? isDigit(date[i]) : date[i] == kDateShape[i];
            if (!ok) return std::nullopt;
        }
    }
    return BareEntry{attributes, size, line.substr(pos + 2)};
}

BareListing readBareListing(std::string_view output, const LeadBytes& leadBytes) {
    const bool doubleByte = std::find(leadBytes.begin(), leadBytes.end(), true) != leadBytes.end();
    const Classes classes = doubleByte ? classesFor(leadBytes) : kClasses;
    BareListing listing;
    // A line of the listing's shape takes 54 bytes at least, its line feed
    // included: growing the vector would copy it over and over, while pages
    // reserved and never used cost nothing.
    listing.entries.reserve(output.size() / 54);
    OutputLines lines(output);
    while (const std::optional<std::string_view> line = lines.next()) {
        if (line->empty()) {
            listing.loneCarriageReturn = listing.loneCarriageReturn || !lines.whole().empty();
            continue;
        }
        if (const std::optional<BareEntry> entry = bareListingEntry(*line)) {
            listing.entries.push_back(
                listedEntry(*entry, *line, lines.whole(), classes, doubleByte));
            continue;
        }
        listing.otherLines = true;
        if (listing.decisiveOther) continue;
        const bool tooLong = lines.whole().size() >= kMaxListingLine;
        if (tooLong || otherLineShowsFolder(*line, classes))
            listing.decisiveOther = BareListing::Decisive{tooLong, listing.entries.size()};
    }
    return listing;
}

std::string_view listedPath(const ListedEntry& entry) {
    std::string_view path = entry.path;
    if (path.ends_with('\r')) path.remove_suffix(1);
    return path;
}

Result<bool> listingHasFolder(const BareListing& listing) {
    const std::optional<BareListing::Decisive>& other = listing.decisiveOther;
    const size_t before = other ? other->entriesBefore : listing.entries.size();
    const auto tooLong = [] { return Result<bool>(makeError("读取 7-Zip 输出失败: 行过长")); };
    for (size_t i = 0; i < before; ++i) {
        const ListedEntry& entry = listing.entries[i];
        if (entry.tooLong) return tooLong();
        if (entry.separator) return true;
    }
    if (other && other->tooLong) return tooLong();
    return other.has_value();
}

void renameListed(BareListing& listing, ListedEntry& entry, std::string path) {
    listing.ownPaths.push_front(std::move(path));
    entry.path = listing.ownPaths.front();
    // UTF-8: no byte of it belongs to the one before.
    entry.separator = pathHasSeparator(entry.path, kClasses, false);
    entry.tooLong = entry.columns + entry.path.size() >= kMaxListingLine;
}

bool decodeListedPaths(BareListing& listing, const NameDecoder& decode) {
    for (ListedEntry& entry : listing.entries) {
        if (isAscii(entry.path)) continue;
        std::optional<std::string> text = decode(entry.path);
        if (!text) return false;
        if (*text == entry.path) continue;
        listing.ownPaths.push_front(std::move(*text));
        entry.path = listing.ownPaths.front();
    }
    return true;
}

namespace {

// Calls field(key, value) for each "Key = Value" line of a detailed listing
// and blockEnd() after each block of them, at an empty line and at the end.
template <typename Field, typename BlockEnd>
void forEachField(std::string_view output, Field field, BlockEnd blockEnd) {
    OutputLines lines(output);
    while (const std::optional<std::string_view> next = lines.next()) {
        const std::string_view line = *next;
        if (line.empty()) {
            blockEnd();
            continue;
        }
        // The value may hold " = " itself; the key never does. An empty value
        // is written as "Key = " or "Key =".
        const size_t eq = line.find(" =");
        if (eq == std::string_view::npos) continue;
        std::string_view value = line.substr(eq + 2);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        field(line.substr(0, eq), value);
    }
    blockEnd();
}

}  // namespace

std::vector<ListedName> listedNames(std::string_view output) {
    std::vector<ListedName> names;
    // The entry being read is names.back() while `open`.
    bool open = false;
    forEachField(
        output,
        [&](std::string_view key, std::string_view value) {
            if (key == "Path") {
                // A second path without an empty line between starts a new entry too.
                names.push_back(ListedName{std::string(value)});
                open = true;
                return;
            }
            if (!open) return;
            ListedName& name = names.back();
            if (key == "Characteristics") {
                // Words separated by spaces, such as "NTFS : Encrypt UTF8".
                while (!value.empty()) {
                    const size_t end = std::min(value.find(' '), value.size());
                    const std::string_view word = value.substr(0, end);
                    if (word == "UTF8") name.utf8Flag = true;
                    if (word == "up") name.unicodePathField = true;
                    value.remove_prefix(std::min(end + 1, value.size()));
                }
            } else if (key == "Host OS") {
                name.unixHost = value == "Unix";
            }
        },
        [&] { open = false; });
    return names;
}

}  // namespace wexlo
