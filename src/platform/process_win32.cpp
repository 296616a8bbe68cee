#include <algorithm>
#include <climits>
#include <vector>

#include "core/format.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/util_win32.h"

namespace wexlo {

namespace {

using win32::Handle;

// The extensions tried after a program name: PATHEXT, lower-cased, each with
// its leading dot; the classic four when it is unset or empty.
std::vector<std::string> programExtensions() {
    std::wstring value;
    win32::getEnv(L"PATHEXT", value);
    std::vector<std::string> exts;
    const std::string text = toLower(win32::narrow(value));
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string ext = text.substr(start, end - start);
        start = end + 1;
        if (ext.empty()) continue;
        if (ext[0] != '.') ext = "." + ext;
        exts.push_back(std::move(ext));
    }
    if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
    return exts;
}

bool hasExtension(const std::string& file) {
    const size_t dot = file.rfind('.');
    const size_t separator = file.find_last_of(":\\/");
    return dot != std::string::npos && (separator == std::string::npos || dot > separator);
}

bool isProgramFile(const std::string& path) {
    Result<FileInfo> info = statPath(path);
    return info.ok() && !info.value.isDir;
}

// The name as written when it has an extension, then with each extension
// appended; empty when nothing fits.
std::string findExecutable(const std::string& file, const std::vector<std::string>& exts) {
    if (hasExtension(file) && isProgramFile(file)) return file;
    for (const std::string& ext : exts) {
        if (isProgramFile(file + ext)) return file + ext;
    }
    return {};
}

// PATH entries; a quoted entry may hold ";". Empty entries are dropped.
std::vector<std::string> searchPath() {
    std::wstring value;
    win32::getEnv(L"PATH", value);
    const std::string text = win32::narrow(value);
    std::vector<std::string> dirs;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || (text[i] == ';' && !quoted)) {
            if (!current.empty()) dirs.push_back(current);
            current.clear();
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else {
            current += text[i];
        }
    }
    return dirs;
}

bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    Handle file(CreateFileW(win32::widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() && GetFileInformationByHandle(file.get(), &info);
}

bool sameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION x;
    BY_HANDLE_FILE_INFORMATION y;
    return fileIdentity(a, x) && fileIdentity(b, y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// One element of a command line, quoted so that the standard splitting
// (CommandLineToArgvW, the C runtime) and 7-Zip's own give it back unchanged.
//
// 7-Zip splits its command line its own way: a double quote only switches
// quoting on or off and a backslash is always literal. No quoting carries a
// double quote through that, so runProgram refuses elements holding one (no
// Windows path can, and passwords go on standard input), and without them a
// backslash is literal in both ways except right before the closing quote: a
// quoted element's trailing backslashes go after it, so "-oC:\a b\" reaches
// 7-Zip as the folder "C:\a b\".
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t") == std::wstring::npos) {
        line += arg;
        return;
    }
    std::wstring_view body = arg;
    size_t trailing = 0;
    while (trailing < body.size() && body[body.size() - 1 - trailing] == L'\\')
        ++trailing;
    body.remove_suffix(trailing);
    line += L'"';
    line += body;
    line += L'"';
    line.append(trailing, L'\\');
}

// cmd.exe reads a batch file's command line again with its own rules, in
// which file names and passwords can expand variables, chain or redirect
// commands, so a batch file is never run.
bool isBatchFile(const std::string& path) {
    const std::string ext = toLower(extension(path));
    return ext == ".bat" || ext == ".cmd";
}

Result<HANDLE> openNul(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::winError("open", "NUL");
    return h;
}

// The job every program we start runs in. When we end, killed or crashed,
// the system closes our last handle to it and, being kill-on-close, ends what
// still runs in it: an orphaned 7-Zip would go on writing while the next start
// settles the crash record. The handle lives as long as the process and is
// not inherited. Null when the system gives none; programs then run untied.
HANDLE childJob() {
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created == nullptr) return created;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(created);
            return HANDLE(nullptr);
        }
        return created;
    }();
    return job;
}

// The attribute list that limits what the child inherits to its three
// standard handles, freed on every way out.
class InheritList {
  public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        initialized_ = true;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            list_ = list;
        }
    }
    ~InheritList() {
        if (initialized_) {
            DeleteProcThreadAttributeList(
                reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
        }
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    // Null when the system could not build it; the child then inherits every
    // inheritable handle, of which we only ever create these.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    bool initialized_ = false;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A pipe whose read end, inheritable, holds `input`, written whole and closed
// before the child starts: the child can never make us wait on it. The pipe
// is made to hold it and our end never waits; refused when it cannot hold it
// at once.
Result<HANDLE> inputPipe(const std::string& input) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (input.size() > MAXDWORD / 2 ||
        !CreatePipe(&r, &w, &inherit, static_cast<DWORD>(input.size()))) {
        return win32::winError("pipe", "input");
    }
    Handle readEnd(r);
    Handle writeEnd(w);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(w, &mode, nullptr, nullptr);
    DWORD written = 0;
    if (!WriteFile(w, input.data(), static_cast<DWORD>(input.size()), &written, nullptr) ||
        written != input.size()) {
        return makeError("标准输入的内容超出管道的容量，无法交给程序，未执行", ErrorKind::Refused);
    }
    return readEnd.release();
}

Status readAll(HANDLE pipe, std::string& out) {
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE) return std::nullopt;  // the child's end is closed
            return win32::winError("read", "pipe", code);
        }
        out.append(buffer, n);
    }
}

// Waits until the object is signalled, calling `whileWaiting` (if set) about
// every 250 ms meanwhile; false when the wait fails.
bool waitCalling(HANDLE object, const WhileWaiting& whileWaiting) {
    for (;;) {
        const DWORD got = WaitForSingleObject(object, whileWaiting ? 250 : INFINITE);
        if (got != WAIT_TIMEOUT) return got == WAIT_OBJECT_0;
        whileWaiting();
    }
}

// The child's output read on a thread of its own, as a read from a pipe
// cannot wait with a timeout.
struct PipeReading {
    HANDLE pipe;
    std::string out;
    Status err;
};

DWORD WINAPI readPipe(void* data) {
    PipeReading& reading = *static_cast<PipeReading*>(data);
    reading.err = readAll(reading.pipe, reading.out);
    return 0;
}

// Reads the pipe to its end, calling `whileWaiting` (if set) meanwhile.
Status readAllCalling(HANDLE pipe, std::string& out, const WhileWaiting& whileWaiting) {
    if (!whileWaiting) return readAll(pipe, out);
    PipeReading reading{pipe, {}, std::nullopt};
    Handle thread(CreateThread(nullptr, 0, readPipe, &reading, 0, nullptr));
    // Without a thread the output is read here, the work put off meanwhile.
    if (!thread.valid()) return readAll(pipe, out);
    if (!waitCalling(thread.get(), whileWaiting)) WaitForSingleObject(thread.get(), INFINITE);
    out = std::move(reading.out);
    return reading.err;
}

Status waitForExit(HANDLE process, const WhileWaiting& whileWaiting) {
    if (!waitCalling(process, whileWaiting)) {
        return win32::winError("wait", "");
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return win32::winError("GetExitCodeProcess", "");
    if (code == 0) return std::nullopt;
    return errorf("程序退出，状态码 %d", {static_cast<uint32_t>(code)});
}

}  // namespace

const LeadBytes& childOutputLeadBytes() {
    static const LeadBytes lead = [] {
        LeadBytes bytes{};
        const UINT codePage = win32::systemOemCodePage();
        for (size_t b = 0x80; b < bytes.size(); ++b)
            bytes[b] = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(b)) != 0;
        return bytes;
    }();
    return lead;
}

std::string childOutputText(std::string_view output) {
    if (output.empty()) return {};
    const UINT codePage = win32::systemOemCodePage();
    const int size = static_cast<int>(output.size());
    // Bytes the code page has no character for become U+FFFD.
    const int wide = MultiByteToWideChar(codePage, 0, output.data(), size, nullptr, 0);
    if (wide <= 0) return std::string(output);
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, 0, output.data(), size, text.data(), wide);
    return win32::narrow(text);
}

std::optional<std::string> childOutputToUtf8(std::string_view output) {
    if (output.empty()) return std::string();
    if (std::all_of(output.begin(), output.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(output);
    }
    if (output.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    const UINT codePage = win32::systemOemCodePage();
    const int size = static_cast<int>(output.size());
    const int wide =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, output.data(), size, nullptr, 0);
    if (wide <= 0) return std::nullopt;
    std::wstring text(static_cast<size_t>(wide), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, output.data(), size, text.data(),
                            wide) != wide) {
        return std::nullopt;
    }
    return win32::narrow(text);
}

std::optional<std::string> childInputText(std::string_view text) {
    if (text.empty()) return std::string();
    const std::wstring wide = win32::widen(std::string(text));
    const UINT codePage = win32::systemOemCodePage();
    // UTF-8 has every character, and the call takes no flags for it.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lacking = FALSE;
    const int wideSize = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(codePage, flags, wide.data(), wideSize, nullptr, 0,
                                         nullptr, utf8 ? nullptr : &lacking);
    if (size <= 0 || lacking) return std::nullopt;
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), wideSize, out.data(), size, nullptr, nullptr);
    return out;
}

std::string_view childInputStops() {
    return "\x1a";
}

Result<std::string> findProgram(const std::string& program) {
    const std::vector<std::string> exts = programExtensions();
    if (program.find_first_of("\\/:") != std::string::npos) {
        const std::string found = findExecutable(program, exts);
        if (found.empty()) {
            return errorf("无法启动 %s: %s", {program, win32::errorText(ERROR_FILE_NOT_FOUND)});
        }
        return found;
    }
    // The working directory comes first on Windows, unless switched off; a
    // program found there only runs when PATH names the same file anyway.
    std::string inCurrentDir;
    std::wstring ignored;
    if (!win32::getEnv(L"NoDefaultCurrentDirectoryInExePath", ignored)) {
        inCurrentDir = findExecutable(program, exts);
    }
    for (const std::string& dir : searchPath()) {
        const std::string found = findExecutable(joinPath(dir, program), exts);
        if (found.empty()) continue;
        if (!isAbsolutePath(dir)) {
            // A relative entry would make the working directory decide what runs.
            return errorf("%q 在 PATH 的相对目录 %q 中找到，拒绝执行", {program, dir});
        }
        if (!inCurrentDir.empty() && !sameFile(inCurrentDir, found)) break;
        return found;
    }
    if (!inCurrentDir.empty()) {
        return errorf("%q 在当前目录中找到，拒绝执行", {program});
    }
    return errorf("在 PATH 中找不到可执行文件 %q", {program});
}

// Windows has no way for a program to bind its child to one folder: the
// held, undeletable folder keeps a swap out, a fault of 7-Zip's own is not.
std::optional<std::string> unconfinedReason() {
    return std::nullopt;
}

// Nor any limit on the size of the files it writes: runProgram starts it as
// it is.
ChildHolds childHolds() {
    return {false, false};
}

Result<std::string> runProgram(const std::string& program, const std::vector<std::string>& args,
                               bool capture, const std::optional<std::string>& input,
                               const std::optional<ChildRestrictions>&,
                               const WhileWaiting& whileWaiting) {
    // NUL would end the command line; a double quote cannot reach 7-Zip,
    // and no path holds one.
    if (Status bad = checkProgramText(program, args, std::string_view("\0\"", 2))) return *bad;
    Result<std::string> found = findProgram(program);
    if (!found.ok()) return *found.err;
    Result<std::string> full = absolutePath(found.value);
    if (!full.ok()) return *full.err;
    if (isBatchFile(full.value)) {
        return errorf("拒绝通过 cmd.exe 运行批处理文件 %s", {full.value});
    }

    std::wstring commandLine;
    appendQuoted(commandLine, win32::widen(program));
    for (const std::string& arg : args) {
        commandLine += L' ';
        appendQuoted(commandLine, win32::widen(arg));
    }

    Result<HANDLE> in = input ? inputPipe(*input) : openNul(GENERIC_READ);
    if (!in.ok()) return *in.err;
    Handle inputEnd(in.value);
    Handle readEnd;
    Handle output;
    if (capture) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!CreatePipe(&r, &w, &inherit, 0)) return win32::winError("pipe", program);
        readEnd.reset(r);
        output.reset(w);
        // Our end stays with us, or the child would keep the pipe open.
        SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    } else {
        Result<HANDLE> nulOut = openNul(GENERIC_WRITE);
        if (!nulOut.ok()) return *nulOut.err;
        output.reset(nulOut.value);
    }

    InheritList inherit({inputEnd.get(), output.get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inputEnd.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = inherit.get();
    // Same console and process group, so Ctrl+C reaches the child too. With
    // no console of our own, the child must not open a window for one.
    // Suspended until it is in our job, so that none of it runs untied.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (inherit.get() != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (GetConsoleCP() == 0) flags |= CREATE_NO_WINDOW;

    PROCESS_INFORMATION process{};
    // The everyday form where it fits: 7-Zip finds its 7z.dll from its own
    // module path, and the prefix is only needed beyond the classic limit.
    const std::wstring application =
        full.value.size() < MAX_PATH ? win32::widen(full.value) : win32::widePath(full.value);
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, nullptr, &startup.StartupInfo, &process))
        return errorf("无法启动 %s: %s", {full.value, win32::errorText(GetLastError())});
    Handle processHandle(process.hProcess);
    Handle thread(process.hThread);
    // Refused only where we run in a job that allows no nested one (before
    // Windows 8): 7-Zip then runs untied rather than not at all.
    if (childJob() != nullptr) AssignProcessToJobObject(childJob(), processHandle.get());
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD code = GetLastError();
        TerminateProcess(processHandle.get(), 1);
        return errorf("无法启动 %s: %s", {full.value, win32::errorText(code)});
    }
    thread.reset();
    inputEnd.reset();
    output.reset();

    Result<std::string> result;
    Status readErr;
    if (capture) readErr = readAllCalling(readEnd.get(), result.value, whileWaiting);
    result.err = waitForExit(processHandle.get(), whileWaiting);
    if (!result.err) result.err = readErr;
    return result;
}

}  // namespace wexlo
