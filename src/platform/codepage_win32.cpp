/*
 * Decodes code page bytes to UTF-8 by way of UTF-16, giving none for invalid input.
 */
#include <climits>

#include "platform/codepage.h"
#include "platform/util_win32.h"

namespace wexlo {

std::optional<std::string> codePageToUtf8(int codePage, std::string_view bytes) {
    // MultiByteToWideChar fails on a length of zero, so empty input is answered here.
    if (bytes.empty()) return std::string();
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    const UINT cp = static_cast<UINT>(codePage);
    const int size = static_cast<int>(bytes.size());
    // Without a buffer this call only counts the UTF-16 units the text needs.
    const int wide = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (wide <= 0) return std::nullopt;
    std::wstring text(static_cast<size_t>(wide), L'\0');
    if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), wide) !=
        wide)
        return std::nullopt;
    return win32::narrow(text);
}

std::optional<int> sevenZipNameCodePage() {
    return static_cast<int>(win32::systemOemCodePage());
}

}  // namespace wexlo
