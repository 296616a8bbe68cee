/*
 * Checks, converts and compares UTF-8 text one character at a time. The walks rest on decodeRune,
 * which moves the caller's index past what it read, by one byte when the sequence is invalid, so a
 * loop goes forward even through broken text. Case mapping and the printable test answer ASCII
 * directly and search tables for the rest.
 */
#include "core/text.h"

#include <algorithm>
#include <cstring>

#include "core/unicode_tables.h"

namespace wexlo {

namespace {

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// A binary search, so the table must be sorted by `from`. A character without an entry maps to
// itself.
char32_t lookup(const unicode::Mapping* table, size_t size, char32_t r) {
    const unicode::Mapping* end = table + size;
    const unicode::Mapping* it = std::lower_bound(
        table, end, r, [](const unicode::Mapping& m, char32_t v) { return m.from < v; });
    return it != end && it->from == r ? it->to : r;
}

}  // namespace

// i must be below s.size(), as the first byte is read unchecked. For E2 82 AC, r goes from 2 to
// 0x82 to 0x20AC and i moves by 3.
char32_t decodeRune(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t need;
    char32_t r;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, r = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, r = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, r = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kInvalidRune;
    }
    // The first byte and `need` more must be there: a final E2 82 has 2 bytes left with need 2, so
    // it is invalid.
    if (s.size() - i <= need) {
        ++i;
        return kInvalidRune;
    }
    for (size_t k = 1; k <= need; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (!isContinuation(c)) {
            ++i;
            return kInvalidRune;
        }
        r = (r << 6) | (c & 0x3F);
    }
    // Well-formed bits can still hold a forbidden value: E0 80 AF gives 0x2F, below its min of
    // 0x800, and ED A0 80 gives the surrogate 0xD800.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
        ++i;
        return kInvalidRune;
    }
    i += need + 1;
    return r;
}

// r is not checked, so kInvalidRune must be replaced before the call, as toLower does.
void appendUtf8(std::string& out, char32_t r) {
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidUtf8(std::string_view s) {
    // Listings of many megabytes pass through here: ASCII runs are skipped
    // eight bytes at a time.
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    for (size_t i = 0; i < s.size();) {
        uint64_t word;
        if (s.size() - i >= sizeof word) {
            // memcpy reads at any alignment, and the mask test gives the same answer in either
            // byte order.
            std::memcpy(&word, s.data() + i, sizeof word);
            if ((word & kHighBits) == 0) {
                i += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else if (decodeRune(s, i) == kInvalidRune) {
            return false;
        }
    }
    return true;
}

std::string toValidUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const char32_t r = decodeRune(s, i);
        if (r == kInvalidRune) {
            // One U+FFFD for each bad byte: a cut-off E2 82 gives two.
            appendUtf8(out, kReplacementChar);
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

bool isSpace(char32_t r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t next = begin;
        if (!isSpace(decodeRune(s, next))) break;
        begin = next;
    }
    // Scan forward to find the end of the last non-space character: UTF-8
    // cannot be decoded backwards reliably when invalid bytes are present.
    size_t end = begin;
    for (size_t i = begin; i < s.size();) {
        const char32_t r = decodeRune(s, i);
        if (!isSpace(r)) end = i;
    }
    // The view points into the storage behind s. For " a b " begin is 1 and end is 4; text of
    // nothing but white space gives an empty view.
    return s.substr(begin, end - begin);
}

char32_t toLowerRune(char32_t r) {
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
    return lookup(unicode::kLowerMap, unicode::kLowerMapSize, r);
}

std::string toLower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            ++i;
            continue;
        }
        const char32_t r = decodeRune(s, i);
        // The byte length can change: U+212A takes three bytes, its lower-case k one. Offsets into
        // s need not fit the result.
        appendUtf8(out, r == kInvalidRune ? kReplacementChar : toLowerRune(r));
    }
    return out;
}

char32_t foldRune(char32_t r) {
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
    return lookup(unicode::kFoldMap, unicode::kFoldMapSize, r);
}

bool equalFold(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ra = decodeRune(a, i);
        const char32_t rb = decodeRune(b, j);
        if (ra == kInvalidRune || rb == kInvalidRune) {
            // Two invalid bytes match whatever their values; an invalid byte never matches a
            // character, U+FFFD included.
            if (ra != rb) return false;
            continue;
        }
        if (foldRune(ra) != foldRune(rb)) return false;
    }
    return i == a.size() && j == b.size();
}

bool isPrintable(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    const unicode::Range* end = unicode::kGraphicRanges + unicode::kGraphicRangesSize;
    // Finds the first range ending at or after r, which holds r if it also starts at or before it.
    // The ranges must be sorted and must not overlap.
    const unicode::Range* it =
        std::lower_bound(unicode::kGraphicRanges, end, r,
                         [](const unicode::Range& range, char32_t v) { return range.last < v; });
    return it != end && it->first <= r;
}

}  // namespace wexlo
