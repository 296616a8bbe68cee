#pragma once

// Helpers shared by the Win32 implementations of the platform layer; not part
// of the platform interface.

#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace wexlo::win32 {

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD, except the
// three-byte forms of lone surrogates, which stand for themselves so that a
// name read from the system comes back unchanged.
std::wstring widen(std::string_view text);

// One character as UTF-16.
void appendUtf16(std::wstring& out, char32_t r);

// UTF-16 to UTF-8. A lone surrogate is written in its three-byte form, so
// names that are not valid UTF-16 survive the round trip through widen.
std::string narrow(std::wstring_view text);

// widen, for file-system calls: the absolute, lexically cleaned path with the
// "\\?\" (or "\\?\UNC\") prefix. With it the system takes every name as
// written, as 7-Zip does: a trailing dot or space stays, and the classic
// length limit is gone. A path that already has a device prefix stays as it is.
std::wstring widePath(const std::string& path);

// The call readDir lists a directory with (GetFileInformationByHandleEx); a
// test puts in one that refuses a listing class, as some network servers do.
using DirectoryInfoCall = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
extern DirectoryInfoCall directoryInfoCall;

// NtFlushBuffersFileEx (Windows 8 and later), found in ntdll at start-up;
// null where the system lacks it, and then each file is flushed with
// FlushFileBuffers. A test puts in one that counts its calls.
struct IoStatus {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
using FlushBuffersCall = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, IoStatus*);
extern FlushBuffersCall flushBuffersCall;
// Data and metadata out, without asking the disk to empty its cache.
constexpr ULONG kFlushNoSync = 0x2;

// The OEM code page of the system locale, in which 7-Zip writes into a pipe
// and reads a ZIP's names. Our own manifest makes GetOEMCP answer UTF-8 for
// this process only, so the system locale is asked.
UINT systemOemCodePage();

// The system's own text for an error code, in the system's language.
std::string errorText(DWORD code);

// "op path: reason"; file not found, path not found and network path not
// found are ErrorKind::NotFound.
Error winError(const char* op, const std::string& path, DWORD code = GetLastError());

// The environment variable, and whether it is set at all (set but empty
// counts as set).
bool getEnv(const wchar_t* name, std::wstring& value);

// Closes the handle on every way out.
class Handle {
  public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_;
};

}  // namespace wexlo::win32
