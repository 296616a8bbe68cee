// The Windows build of the 7-Zip stand-in (see support/fake7z.cpp for the
// environment variables it obeys). It records its arguments as
// CommandLineToArgvW splits its command line, the way a real Windows program
// sees them, so the quoting of the command line is what gets tested.
// FAKE7Z_PASSWORD is not obeyed. More variables:
//   FAKE7Z_STDERR      text written to standard error before anything else
//   FAKE7Z_STDIN_LOG   read standard input to its end, append it as
//                      "<bytes>:<bytes read>\n" (readFake7zInputs)
//   FAKE7Z_FORWARD     a program run in its place with the same command line
//                      once the run is logged, so that the real 7-Zip's runs
//                      are counted
//   FAKE7Z_SPLIT       "7zip": split the command line the way the real 7-Zip
//                      does instead (quotes switch quoting, backslashes are
//                      literal), to record what it would receive
// And a command of its own: "hold <until> <file>..." keeps the files open for
// writing, as a download client does, until the file <until> exists.
// windows.h first: shellapi.h builds on it.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

void writeHandle(HANDLE h, const std::string& data) {
    DWORD n = 0;
    if (!data.empty()) WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
}

void appendFile(const std::wstring& path, const std::string& data) {
    // On a loaded machine Wine may still hold the handle of the run before
    // for a moment: wait for it rather than fail this run.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int tries = 0; h == INVALID_HANDLE_VALUE && tries < 300; ++tries) {
        if (tries > 0) Sleep(10);
        h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) ExitProcess(3);
    writeHandle(h, data);
    CloseHandle(h);
}

std::string readFile(const std::wstring& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string data;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
        data.append(buffer, n);
    CloseHandle(h);
    return data;
}

// The real 7-Zip's own splitting of its command line.
std::vector<std::wstring> splitLike7zip(const std::wstring& line) {
    std::vector<std::wstring> parts;
    std::wstring current;
    bool quoted = false;
    bool started = false;
    for (const wchar_t c : line) {
        if ((c == L' ' || c == L'\t') && !quoted) {
            if (started) parts.push_back(current);
            current.clear();
            started = false;
            continue;
        }
        started = true;
        if (c == L'"') {
            quoted = !quoted;
        } else {
            current += c;
        }
    }
    if (started) parts.push_back(current);
    return parts;
}

bool listed(const std::wstring& list, const std::wstring& command) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(L',', start);
        if (end == std::wstring::npos) end = list.size();
        if (list.compare(start, end - start, command) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Runs `program` with this run's own command line after the program's name,
// standard handles shared, and gives back its exit code.
int forwardTo(const std::wstring& program) {
    std::wstring line = GetCommandLineW();
    size_t end = 0;
    if (!line.empty() && line[0] == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        if (end == std::wstring::npos) end = line.size();
    }
    std::wstring command = L"\"" + program + L"\"" + line.substr(end);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &si, &pi)) {
        return 5;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 6;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Keeps each of `files` open for writing, shared for reading only, as a
// download client or a player does, until `until` exists; says "held" on
// standard error once they all are.
int hold(const std::wstring& until, const std::vector<std::wstring>& files) {
    std::vector<HANDLE> held;
    for (const std::wstring& file : files) {
        const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 7;
        held.push_back(h);
    }
    writeHandle(GetStdHandle(STD_ERROR_HANDLE), "held\n");
    while (GetFileAttributesW(until.c_str()) == INVALID_FILE_ATTRIBUTES)
        Sleep(20);
    for (const HANDLE h : held)
        CloseHandle(h);
    return 0;
}

}  // namespace

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return 4;
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    if (env(L"FAKE7Z_SPLIT") == L"7zip") {
        args = splitLike7zip(GetCommandLineW());
        if (!args.empty()) args.erase(args.begin());  // the program
    }

    if (args.size() >= 3 && args[0] == L"hold") {
        return hold(args[1], std::vector<std::wstring>(args.begin() + 2, args.end()));
    }

    const std::wstring log = env(L"FAKE7Z_LOG");
    if (!log.empty()) {
        std::string entry = std::to_string(args.size()) + "\n";
        for (const std::wstring& arg : args) {
            const std::string text = utf8(arg);
            entry += std::to_string(text.size()) + ":" + text + "\n";
        }
        appendFile(log, entry);
    }
    const std::wstring forward = env(L"FAKE7Z_FORWARD");
    if (!forward.empty()) return forwardTo(forward);
    const std::string errText = utf8(env(L"FAKE7Z_STDERR"));
    if (!errText.empty()) writeHandle(GetStdHandle(STD_ERROR_HANDLE), errText);
    const std::wstring stdinLog = env(L"FAKE7Z_STDIN_LOG");
    if (!stdinLog.empty()) {
        std::string input;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) &&
               n > 0) {
            input.append(buffer, n);
        }
        appendFile(stdinLog, std::to_string(input.size()) + ":" + input + "\n");
    }
    const std::wstring command = args.empty() ? L"" : args[0];
    const std::wstring sleepMs = env(L"FAKE7Z_SLEEP_MS");
    const std::wstring sleepOn = env(L"FAKE7Z_SLEEP_ON");
    if (!sleepMs.empty() && (sleepOn.empty() || listed(sleepOn, command))) {
        appendFile(log + L".started", utf8(command) + "\n");
        Sleep(static_cast<DWORD>(_wtol(sleepMs.c_str())));
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (listed(env(L"FAKE7Z_FAIL"), command)) {
        writeHandle(out, "fake failure\n");
        return 2;
    }
    if (command == L"--help") {
        // Laid out as 7-Zip's: an empty line, then the name and version.
        const std::string version = utf8(env(L"FAKE7Z_VERSION"));
        writeHandle(out, "\r\n7-Zip (fake) " + (version.empty() ? "26.03" : version) +
                             " : a stand-in for the tests\r\n");
    } else if (command == L"l") {
        writeHandle(out, readFile(env(L"FAKE7Z_LISTING")));
    } else if (command == L"x") {
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i].rfind(L"-o", 0) == 0) {
                const std::wstring file = args[i].substr(2) + L"\\fake-extracted.txt";
                const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) {
                    writeHandle(h, "extracted\n");
                    CloseHandle(h);
                }
            }
        }
        writeHandle(out, "Everything is Ok\n");
    }
    return 0;
}
