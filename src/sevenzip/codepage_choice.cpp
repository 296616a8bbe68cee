#include "sevenzip/codepage_choice.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/text.h"
#include "sevenzip/codepage_model.h"

namespace wexlo {

namespace {

// Costs in half bits of what the tables do not hold.
constexpr int kAsciiCost = 12;     // the same bytes in every candidate
constexpr int kUnseenNative = 6;   // a letter of the language beyond the table, past its rarest
constexpr int kForeignCost = 44;   // a letter of another script, a rare symbol
constexpr int kNonsenseCost = 64;  // a control character, a private-use character
constexpr int kUndecodableByte = 64;
// How much likelier another code page must be than 936 to be taken.
constexpr int kClearMargin = 16;

enum class Script { Han, Kana, Hangul, Cyrillic, Other, Nonsense };

Script scriptOf(char32_t c) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF))
        return Script::Han;
    if (c >= 0x3040 && c <= 0x30FF) return Script::Kana;
    if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x3130 && c <= 0x318F)) return Script::Hangul;
    if (c >= 0x0400 && c <= 0x04FF) return Script::Cyrillic;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xE000 && c <= 0xF8FF) || c == kInvalidRune)
        return Script::Nonsense;
    return Script::Other;
}

// One language's table, looked up by character.
struct Language {
    std::unordered_map<char32_t, int> costs;
    int rarest = 0;
    Script native;      // the script whose unseen letters are merely rare
    Script alsoNative;  // Japanese has two

    explicit Language(const FrequencyTable& table, Script script, Script also = Script::Nonsense)
        : native(script), alsoNative(also) {
        const std::string_view chars(reinterpret_cast<const char*>(table.characters.data()),
                                     table.characters.size());
        size_t i = 0;
        size_t step = 0;
        for (int rank = 0; i < chars.size(); ++rank) {
            const char32_t c = decodeRune(chars, i);
            while (step + 1 < table.steps.size() && rank >= table.steps[step].first)
                ++step;
            costs.emplace(c, table.steps[step].second);
        }
        rarest = table.steps.empty() ? kForeignCost : table.steps.back().second;
    }

    int cost(char32_t c) const {
        if (c < 0x80) return kAsciiCost;
        const auto it = costs.find(c);
        if (it != costs.end()) return it->second;
        const Script script = scriptOf(c);
        if (script == native || script == alsoNative) return rarest + kUnseenNative;
        return script == Script::Nonsense ? kNonsenseCost : kForeignCost;
    }
};

const Language& languageOf(int codePage) {
    static const Language simplified(kSimplified, Script::Han);
    static const Language traditional(kTraditional, Script::Han);
    static const Language japanese(kJapanese, Script::Kana, Script::Han);
    static const Language korean(kKorean, Script::Hangul);
    static const Language russian(kRussian, Script::Cyrillic);
    switch (codePage) {
        case kBig5:
            return traditional;
        case kShiftJis:
            return japanese;
        case kUhc:
            return korean;
        case kDosCyrillic:
        case kWindowsCyrillic:
        case kKoi8R:
            return russian;
        default:
            return simplified;
    }
}

// The index of a Russian letter in the pair table (1..33), 0 for anything
// else; `upper` tells its case.
int russianLetter(char32_t c, bool& upper) {
    upper = (c >= 0x0410 && c <= 0x042F) || c == 0x0401;
    const char32_t lower = upper ? (c == 0x0401 ? 0x0451 : c + 0x20) : c;
    if (lower == 0x0451) return 7;  // ё after е
    if (lower < 0x0430 || lower > 0x044F) return 0;
    const int index = static_cast<int>(lower - 0x0430) + 1;
    return index >= 7 ? index + 1 : index;
}

// Russian by pairs of letters and their case: in a name taken in the wrong
// Cyrillic code page the letters are all there, in the wrong order and case.
int russianCost(std::string_view text) {
    const Language& others = languageOf(kWindowsCyrillic);
    int cost = 0;
    int before = 0;
    int state = 0;  // edge, lower case, upper case
    for (size_t i = 0; i < text.size();) {
        const char32_t c = decodeRune(text, i);
        bool upper = false;
        const int letter = russianLetter(c, upper);
        if (letter != 0) {
            cost += kRussianPairs.pairs[before][letter] + kRussianPairs.cases[state][upper ? 1 : 0];
            before = letter;
            state = upper ? 2 : 1;
            continue;
        }
        if (before != 0) cost += kRussianPairs.pairs[before][0];
        before = 0;
        state = 0;
        cost += others.cost(c);
    }
    if (before != 0) cost += kRussianPairs.pairs[before][0];
    return cost;
}

// The cost of all names in one code page; none when one does not decode and
// the code page is not 936.
std::optional<int> namesCost(int codePage, const std::vector<std::string>& names,
                             const CodePageDecoder& decode) {
    int total = 0;
    for (const std::string& name : names) {
        if (isAscii(name)) continue;
        const std::optional<std::string> text = decode(codePage, name);
        if (text) {
            total += textCost(codePage, *text);
            continue;
        }
        if (codePage != kGbk) return std::nullopt;
        for (const char byte : name)
            total += static_cast<unsigned char>(byte) < 0x80 ? kAsciiCost : kUndecodableByte;
    }
    return total;
}

}  // namespace

int textCost(int codePage, std::string_view text) {
    if (codePage == kDosCyrillic || codePage == kWindowsCyrillic || codePage == kKoi8R)
        return russianCost(text);
    const Language& language = languageOf(codePage);
    int cost = 0;
    for (size_t i = 0; i < text.size();)
        cost += language.cost(decodeRune(text, i));
    return cost;
}

int chooseCodePage(const std::vector<std::string>& names, const CodePageDecoder& decode) {
    const int gbk = namesCost(kGbk, names, decode).value_or(0);
    int chosen = kGbk;
    int best = std::numeric_limits<int>::max();
    for (const int codePage : kNameCodePages) {
        if (codePage == kGbk) continue;
        const std::optional<int> cost = namesCost(codePage, names, decode);
        if (cost && *cost + kClearMargin < gbk && *cost < best) {
            chosen = codePage;
            best = *cost;
        }
    }
    return chosen;
}

}  // namespace wexlo
