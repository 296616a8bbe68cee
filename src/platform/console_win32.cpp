#include <string>

#include "core/text.h"
#include "platform/console.h"
#include "platform/util_win32.h"

namespace wexlo {

namespace {

// The input mode as the user had it, while we have changed it.
DWORD savedInputMode = 0;
bool inputModeChanged = false;

// Older consoles reject very large writes; this many UTF-16 units per call.
constexpr size_t kConsoleChunk = 8192;

// Strict UTF-8: each byte that is not part of a valid sequence is one U+FFFD,
// whatever the console's code page would have made of it.
std::wstring consoleText(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char32_t r = decodeRune(text, i);
        win32::appendUtf16(out, r == kInvalidRune ? kReplacementChar : r);
    }
    return out;
}

void writeConsole(HANDLE console, std::wstring_view text) {
    while (!text.empty()) {
        size_t chunk = text.size() < kConsoleChunk ? text.size() : kConsoleChunk;
        // Never split a surrogate pair between two calls.
        if (chunk < text.size() && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF) --chunk;
        DWORD n = 0;
        if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(chunk), &n, nullptr) ||
            n == 0) {
            return;  // nowhere left to report it
        }
        text.remove_prefix(n);
    }
}

// Whether the process's window station is the one on the user's screen; a
// service's, or that of a task run while nobody is logged on, is not.
bool visibleStation() {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    return GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                     &needed) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

ConsoleFacts consoleFacts() {
    ConsoleFacts facts;
    // The count comes back even when the list does not fit; 0 without a console.
    DWORD ids[2];
    facts.attached = GetConsoleProcessList(ids, 2);
    DWORD mode = 0;
    facts.inputIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    facts.windowShown = GetConsoleWindow() != nullptr && visibleStation();
    return facts;
}

// The prompt goes to the console's screen (CONOUT$), where the user looks,
// not to standard error: a log redirected to a file never gets it.
void askAndWaitForEnter() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return;  // a question nobody sees is not asked
    // Only a key pressed after the question answers it, not one typed while we ran.
    FlushConsoleInputBuffer(input);
    writeConsole(screen, consoleText(kPressEnterPrompt));
    CloseHandle(screen);
    // Line input returns the whole line at Enter; without it the keys come one
    // by one, so read until the carriage return either way.
    wchar_t keys[256];
    for (;;) {
        DWORD n = 0;
        if (!ReadConsoleW(input, keys, 256, &n, nullptr) || n == 0) return;
        if (std::wstring_view(keys, n).find_first_of(L"\r\n") != std::wstring_view::npos) return;
    }
}

void writeTo(DWORD which, std::string_view text) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        writeConsole(handle, consoleText(text));
        return;
    }
    // A file or a pipe: the bytes as they are, line feeds untranslated.
    while (!text.empty()) {
        DWORD n = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) ||
            n == 0) {
            return;
        }
        text.remove_prefix(n);
    }
}

}  // namespace

void writeStderr(std::string_view text) {
    writeTo(STD_ERROR_HANDLE, text);
}
void writeStdout(std::string_view text) {
    writeTo(STD_OUTPUT_HANDLE, text);
}

void quickEditOff() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(input, &savedInputMode)) return;  // not a console
    // Without the extended flag in the answer, the console has not reported
    // QuickEdit and insert mode at all; it then runs with its defaults, both on.
    if (!(savedInputMode & ENABLE_EXTENDED_FLAGS)) {
        savedInputMode |= ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE;
    }
    if (!(savedInputMode & ENABLE_QUICK_EDIT_MODE)) return;
    inputModeChanged = SetConsoleMode(input, savedInputMode & ~ENABLE_QUICK_EDIT_MODE) != 0;
}

void restoreConsoleMode() {
    // With the extended flag, QuickEdit and insert mode are taken from the value.
    if (inputModeChanged) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), savedInputMode);
    inputModeChanged = false;
}

void beforeExit(ExitReason reason) {
    // The user's mode first: with QuickEdit back, the message can be selected
    // and copied while we wait.
    restoreConsoleMode();
    if (waitsForEnter(reason, consoleFacts())) askAndWaitForEnter();
}

}  // namespace wexlo
