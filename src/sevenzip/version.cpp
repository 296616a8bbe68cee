/*
 * Finds a 7-Zip release number in help text and compares release numbers against fixed limits. The
 * text is read line by line up to the first line that is not blank; that line is split into words,
 * and the words after the program name are tried in turn until one parses as two numbers around a
 * dot. The comparisons use only the parsed numbers, not the stored text.
 */
#include "sevenzip/version.h"

#include <charconv>
#include <vector>

#include "core/text.h"
#include "sevenzip/output_lines.h"

namespace wexlo {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isAsciiSpace(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !isAsciiSpace(line[i]))
            ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Digits, at most four: no release number is longer, and none overflows.
std::optional<int> number(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    int value = 0;
    // from_chars reports success once it has read leading digits: "02b" gives 2 and stops at "b".
    // Comparing end with the end of the text is what rejects such a word.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Splits at the first dot only, so "9.20.1" leaves "20.1" as the second part, which number()
// refuses.
std::optional<SevenZipVersion> versionWord(std::string_view word) {
    const size_t dot = word.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<int> major = number(word.substr(0, dot));
    const std::optional<int> minor = number(word.substr(dot + 1));
    if (!major || !minor) return std::nullopt;
    return SevenZipVersion{*major, *minor, std::string(word)};
}

}  // namespace

std::optional<SevenZipVersion> helpTextVersion(std::string_view help) {
    std::string_view line;
    OutputLines lines(help);
    // When the text runs out, line stays empty, words() returns nothing and the check on parts
    // gives none.
    while (line.empty()) {
        const std::optional<std::string_view> next = lines.next();
        if (!next) break;
        line = trimSpace(*next);
    }
    const std::vector<std::string_view> parts = words(line);
    if (parts.empty() || (parts[0] != "7-Zip" && parts[0] != "p7zip")) return std::nullopt;
    for (size_t k = 1; k < parts.size(); ++k) {
        if (std::optional<SevenZipVersion> version = versionWord(parts[k])) return version;
    }
    return std::nullopt;
}

bool isKnownVulnerable(const SevenZipVersion& version) {
    return version.major < 25 || (version.major == 25 && version.minor < 1);
}

bool knowsZoneSwitch(const SevenZipVersion& version) {
    return version.major >= 22;
}

}  // namespace wexlo
