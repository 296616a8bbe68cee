#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexlo {

// Bytes written in a Windows code page (by its number: 936, 950, 932, 949,
// 866, 1251, 20866), as UTF-8; none when they are not valid there or the
// system has no table for it. 936 is read as GB18030, its superset, on POSIX.
std::optional<std::string> codePageToUtf8(int codePage, std::string_view bytes);

// The code page in which 7-Zip reads a ZIP's names without the UTF-8 flag
// when it is not told one: on Windows the system's OEM code page, so that
// 7-Zip is given another only when the names are in another; elsewhere none:
// 7-Zip writes the bytes as they are and the names are converted afterwards.
std::optional<int> sevenZipNameCodePage();

}  // namespace wexlo
