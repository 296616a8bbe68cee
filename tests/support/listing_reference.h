#pragma once

// The listing rule written plainly, on the general splitter at Unicode white
// space: the reference that the product's single-pass scanner is checked
// against, by the unit tests and by the fuzzer. Header-only, so that the
// fuzzer can use it without GoogleTest.

#include <string_view>
#include <vector>

#include "core/text.h"
#include "extraction/listing.h"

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
        const std::vector<std::string_view> parts = splitFields(line);
        if (parts.size() < 4) continue;
        if (parts.back().find_first_of("/\\") != std::string_view::npos) {
            return ReferenceListing::Folder;
        }
    }
    return ReferenceListing::Flat;
}

}  // namespace wexlo::support
