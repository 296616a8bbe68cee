#pragma once

// The code page a ZIP archive's names were written in when they carry no
// UTF-8 flag. Windows writes them in the system's code page, so an archive
// from a Japanese, Taiwanese, Korean or Russian system holds other bytes than
// one from a Chinese system. The bytes alone do not tell: most sequences are
// valid in several code pages, so each candidate's text is weighed by how
// often its characters come up in the candidate's language.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexlo {

// By their Windows numbers.
inline constexpr int kGbk = 936;  // Simplified Chinese, read as GB18030
inline constexpr int kBig5 = 950;
inline constexpr int kShiftJis = 932;
inline constexpr int kUhc = 949;
inline constexpr int kDosCyrillic = 866;
inline constexpr int kWindowsCyrillic = 1251;
inline constexpr int kKoi8R = 20866;

// The candidates, 936 first: the program's users are Chinese.
inline constexpr int kNameCodePages[] = {
    kGbk, kBig5, kShiftJis, kUhc, kDosCyrillic, kWindowsCyrillic, kKoi8R};

// Bytes in a code page as UTF-8; none when they are not valid in it.
using CodePageDecoder = std::function<std::optional<std::string>(int, std::string_view)>;

// How implausible `text` (UTF-8) is as words of the code page's language, in
// half bits: the fewer, the likelier.
int textCost(int codePage, std::string_view text);

// The code page in which `names` (the raw bytes of the names to convert) were
// most likely written. A candidate that does not decode one of them is out;
// 936 stays unless another is clearly likelier, and a name that does not
// decode in 936 counts as very unlikely there.
int chooseCodePage(const std::vector<std::string>& names, const CodePageDecoder& decode);

}  // namespace wexlo
