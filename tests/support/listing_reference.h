#pragma once

// The listing rule written plainly, with the bare listing's columns read one
// by one and the general splitter at Unicode white space for other lines: the reference that the
// product's single-pass scanner is checked against, by the unit tests and by the fuzzer.
// Header-only, so that the fuzzer can use it without GoogleTest.

#include <optional>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "sevenzip/listing.h"

namespace wexlo::support {

// Splits at runs of Unicode white space; leading and trailing white space
// give no empty parts. Bytes that are not valid UTF-8 are never white space.
inline std::vector<std::string_view> splitFields(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        const size_t at = i;
        if (isSpace(decodeRune(s, i))) {
            if (start != std::string_view::npos) parts.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) parts.push_back(s.substr(start));
    return parts;
}

// The path of a line of 7-Zip's bare listing, read column by column; none
// when the line has another shape.
inline std::optional<std::string_view> referencePath(std::string_view line) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto blank = [](std::string_view s) { return s.find_first_not_of(' ') == s.npos; };
    if (line.size() < 53) return std::nullopt;
    const std::string_view date = line.substr(0, 19);
    if (!blank(date)) {
        for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
            if (!digit(date[i])) return std::nullopt;
        }
        if (date[4] != '-' || date[7] != '-' || date[10] != ' ' || date[13] != ':' ||
            date[16] != ':') {
            return std::nullopt;
        }
    }
    const std::string_view attributes = line.substr(20, 5);
    if (line[19] != ' ' ||
        (!blank(attributes) && attributes.find_first_not_of("DRHSA.") != std::string_view::npos)) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(25);
    for (int column = 0; column < 2; ++column) {
        if (rest.empty() || rest[0] != ' ') return std::nullopt;
        rest.remove_prefix(1);
        if (rest.size() >= 12 && blank(rest.substr(0, 12))) {
            rest.remove_prefix(12);
            continue;
        }
        const size_t number = rest.find_first_not_of(' ');
        if (number == std::string_view::npos || !digit(rest[number])) return std::nullopt;
        size_t end = number;
        while (end < rest.size() && digit(rest[end]))
            ++end;
        if (end != 12 && !(number == 0 && end > 12)) return std::nullopt;
        rest.remove_prefix(end);
    }
    if (!rest.starts_with("  ")) return std::nullopt;
    return rest.substr(2);
}

enum class ReferenceListing { Flat, Folder, TooLong };

inline ReferenceListing referenceListing(std::string_view output) {
    while (!output.empty()) {
        const size_t lf = output.find('\n');
        std::string_view line = output.substr(0, lf);
        output.remove_prefix(lf == std::string_view::npos ? output.size() : lf + 1);
        if (line.size() >= kMaxListingLine) return ReferenceListing::TooLong;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.front() == 'D') return ReferenceListing::Folder;
        if (const std::optional<std::string_view> path = referencePath(line)) {
            if (path->find_first_of("/\\") != std::string_view::npos)
                return ReferenceListing::Folder;
            continue;
        }
        const std::vector<std::string_view> parts = splitFields(line);
        if (parts.size() < 4) continue;
        if (parts.back().find_first_of("/\\") != std::string_view::npos) {
            return ReferenceListing::Folder;
        }
    }
    return ReferenceListing::Flat;
}

}  // namespace wexlo::support
