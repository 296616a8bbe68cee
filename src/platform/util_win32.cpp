/*
 * Converts text between the program's UTF-8 strings and the UTF-16 of Win32 calls, and turns
 * system error codes and environment variables into plain values. widen and narrow mirror each
 * other: both treat a lone surrogate as a three-byte sequence, so a change to one needs the same
 * change in the other. Error texts and paths pass through this pair. The functions share no state.
 */
#include "platform/util_win32.h"

#include <vector>

#include "core/text.h"
#include "platform/path.h"

namespace wexlo::win32 {

namespace {

// ED A0..BF 80..BF: a surrogate in the three-byte form strict UTF-8 rejects.
bool isEncodedSurrogate(std::string_view s, size_t i) {
    // Callers pass i below s.size(), so the unsigned subtraction cannot wrap.
    if (s.size() - i < 3) return false;
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    return b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80;
}

}  // namespace

std::wstring widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (isEncodedSurrogate(text, i)) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            // The lead byte ED supplies 0xD000 and the other two bytes six bits each: ED A0 80
            // gives 0xD000 | 0x800 | 0 = 0xD800.
            out += static_cast<wchar_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
            i += 3;
            continue;
        }
        // decodeRune moves i forward itself; the loop relies on that to end.
        const char32_t r = decodeRune(text, i);
        appendUtf16(out, r == kInvalidRune ? kReplacementChar : r);
    }
    return out;
}

void appendUtf16(std::wstring& out, char32_t r) {
    if (r >= 0x10000) {
        // The 20 bits left after the subtraction are split ten and ten: U+1F600 leaves 0xF600,
        // giving D83D and DE00.
        r -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (r >> 10));
        out += static_cast<wchar_t>(0xDC00 + (r & 0x3FF));
    } else {
        out += static_cast<wchar_t>(r);
    }
}

std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t r = text[i];
        if (r >= 0xD800 && r <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            r = 0x10000 + ((r - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // A joined pair is at least 0x10000 by now, so only an unpaired half gets in here.
        if (r >= 0xD800 && r <= 0xDFFF) {
            // appendUtf8 would write the same three bytes; spelled out because
            // they are deliberately not valid UTF-8.
            out += static_cast<char>(0xE0 | (r >> 12));
            out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (r & 0x3F));
            continue;
        }
        appendUtf8(out, r);
    }
    return out;
}

std::wstring widePath(const std::string& path) {
    return widen(verbatimPath(path));
}

UINT systemOemCodePage() {
    DWORD codePage = 0;
    // With LOCALE_RETURN_NUMBER the call stores a DWORD instead of text, yet its size is still
    // counted in wchar_t, here 2.
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<wchar_t*>(&codePage),
                       sizeof codePage / sizeof(wchar_t)) == 0) {
        return GetOEMCP();
    }
    return codePage;
}

std::string errorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD n =
        FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
    std::wstring text(buffer, n);
    LocalFree(buffer);
    // System messages end in a line break, which would split the one-line message winError builds.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return narrow(text);
}

Error winError(const char* op, const std::string& path, DWORD code) {
    const bool missing =
        code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
    const bool taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    std::string message = op;
    if (!path.empty()) message += " " + path;
    message += ": " + errorText(code);
    return makeError(std::move(message), missing ? ErrorKind::NotFound
                                         : taken ? ErrorKind::Exists
                                                 : ErrorKind::Other);
}

bool getEnv(const wchar_t* name, std::wstring& value) {
    value.clear();
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // A result of 0 means either unset or empty, and only the last error tells them apart, so
        // a stale code must be cleared first.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(name, buffer.data(), buffer.size());
        if (n == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        // On success n leaves out the terminator; when the buffer is too small it includes it. A
        // 256-character value returns 257, and the retry then returns 256.
        if (n < buffer.size()) {
            value.assign(buffer.data(), n);
            return true;
        }
        buffer.resize(n);
    }
}

}  // namespace wexlo::win32
