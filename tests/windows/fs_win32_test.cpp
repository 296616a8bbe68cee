// The Win32 file-system layer: wide names, not-found kinds, listings, long paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "platform/flush.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/util_win32.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::TempDir;

// Turns a listing into sorted strings that can be compared with a literal list. A folder gets a
// trailing backslash, so a folder "a" and a file "a" give different results.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const DirEntry& e : entries)
        out.push_back(e.name + (e.isDir ? "\\" : ""));
    // The order in which a file system lists a folder is not something to rely on. The sort
    // compares UTF-8 bytes, and the expected lists in the tests have to be in that same order.
    std::sort(out.begin(), out.end());
    return out;
}

// Each row is checked in both directions, so a row belongs in the table only if it converts
// without loss. The invalid bytes are checked on their own at the end because U+FFFD cannot be
// turned back into them.
TEST(WinText, WideRoundTrip) {
    const struct {
        std::string utf8;
        std::wstring utf16;
    } cases[] = {
        {"", L""},
        {"a.zip", L"a.zip"},
        {"中文 目录\\压缩包.rar", L"中文 目录\\压缩包.rar"},
        {"\xF0\x9F\x93\xA6.7z", L"\xD83D\xDCE6.7z"},  // outside the BMP: a surrogate pair
        // A lone surrogate in a name from the system survives the round trip.
        {"x\xED\xA0\x80y", std::wstring{L'x', wchar_t(0xD800), L'y'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::widen(c.utf8), c.utf16) << quote(c.utf8);
        EXPECT_EQ(win32::narrow(c.utf16), c.utf8) << quote(c.utf8);
    }
    // Bytes that are not UTF-8 at all become U+FFFD, one each.
    EXPECT_EQ(win32::widen("a\xFF\xC3z"), (std::wstring{L'a', 0xFFFD, 0xFFFD, L'z'}));
}

TEST(WinText, EveryPathGetsTheDevicePrefix) {
    // Absolute and cleaned by us: behind the prefix the system cleans nothing,
    // so a trailing dot or space is kept, as 7-Zip keeps it.
    TempDir tmp;
    const std::string cwd = cleanPath(tmp.path());
    support::ScopedCwd inDir(cwd);
    const std::wstring here = L"\\\\?\\" + win32::widen(cwd);
    const std::string tail = std::string(250, 'x') + "\\a.zip";
    const struct {
        std::string in;
        std::wstring want;
    } cases[] = {
        {"C:\\short\\a.zip", L"\\\\?\\C:\\short\\a.zip"},
        {"C:/in/./x/../a.zip", L"\\\\?\\C:\\in\\a.zip"},
        {"C:\\" + tail, L"\\\\?\\C:\\" + win32::widen(tail)},
        {"\\\\host\\share\\a", L"\\\\?\\UNC\\host\\share\\a"},
        {"//host/share/", L"\\\\?\\UNC\\host\\share\\"},
        {"D:\\jn\\", L"\\\\?\\D:\\jn"},  // the junction itself, not what it points at
        {".", here},
        {"name .zip", here + L"\\name .zip"},
        {"aux.zip", here + L"\\aux.zip"},  // a file, not the device AUX
        {"sub.\\report.", here + L"\\sub.\\report."},
        {"in\\..\\中文", here + L"\\中文"},
        // Taken as written: a device path, and "" (never the current directory).
        {"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
        {"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::widePath(c.in), c.want) << quote(c.in);
        // The same form for 7-Zip's command line.
        EXPECT_EQ(win32::widen(verbatimPath(c.in)), c.want) << quote(c.in);
    }
}

TEST(WinError, NotFoundCodes) {
    // A missing network host counts as not found, but a missing share name on a host does not. The
    // two codes look alike and are easily swapped.
    const struct {
        DWORD code;
        ErrorKind want;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound}, {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
        {ERROR_BAD_NETPATH, ErrorKind::NotFound},    {ERROR_ACCESS_DENIED, ErrorKind::Other},
        {ERROR_INVALID_NAME, ErrorKind::Other},      {ERROR_BAD_NET_NAME, ErrorKind::Other},
    };
    for (const auto& c : cases) {
        const Error err = win32::winError("stat", "C:\\x", c.code);
        EXPECT_EQ(err.kind, c.want) << c.code;
        // rfind with position 0 can match at the start alone, so a result of 0 means "begins
        // with". The tests below check the operation and path at the head of a message in the same
        // way.
        EXPECT_EQ(err.message.rfind("stat C:\\x: ", 0), 0u) << err.message;
        // Something has to follow the prefix: a message that stops after the colon would not say
        // what went wrong.
        EXPECT_GT(err.message.size(), std::string("stat C:\\x: ").size()) << err.message;
    }
}

TEST(WinFs, ChineseNamesWriteStatListRead) {
    TempDir tmp;
    const std::string dir = tmp / "中文 目录";
    const std::string file = dir + "\\压缩包 一.zip";
    // A Status tests true when it holds an error, so ASSERT_FALSE around these calls means that
    // they succeeded.
    ASSERT_FALSE(makeDirs(dir + "\\子目录"));
    ASSERT_FALSE(writeFile(file, "line one\nline two\n\xFF"));

    // Bytes go to disk unchanged: no CR before the line feeds.
    const Result<std::string> read = readFile(file);
    ASSERT_TRUE(read.ok()) << read.err->message;
    EXPECT_EQ(read.value, "line one\nline two\n\xFF");

    const Result<FileInfo> info = statPath(file);
    ASSERT_TRUE(info.ok()) << info.err->message;
    EXPECT_FALSE(info.value.isDir);
    EXPECT_FALSE(info.value.isLink);
    // 8 + 1 + 8 + 1 + 1 bytes. A CR put before each line feed would make it 21.
    EXPECT_EQ(info.value.size, 19);

    std::vector<DirEntry> entries;
    ASSERT_FALSE(readDir(dir, entries));
    // The file comes first because its name begins with the bytes E5 8E and the folder's with E5
    // AD.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"压缩包 一.zip", "子目录\\"}));

    // Truncated when written again.
    ASSERT_FALSE(writeFile(file, "x"));
    EXPECT_EQ(readFile(file).value, "x");
}

TEST(WinFs, DirectoryStatus) {
    TempDir tmp;
    // The same folder in three spellings. With nothing linked, following and not following must
    // agree, and a trailing backslash or a dot must not make the folder look like a link.
    for (const std::string& path : {tmp.path(), tmp.path() + "\\", tmp / "."}) {
        const Result<FileInfo> followed = statPath(path);
        const Result<FileInfo> own = lstatPath(path);
        ASSERT_TRUE(followed.ok() && own.ok()) << path;
        EXPECT_TRUE(followed.value.isDir) << path;
        EXPECT_TRUE(own.value.isDir) << path;
        EXPECT_FALSE(own.value.isLink) << path;
    }
}

TEST(WinFs, ModificationTimeAndLargeSize) {
    TempDir tmp;
    const std::string file = tmp / "big.rar";
    ASSERT_FALSE(writeFile(file, ""));
    // Write access is what both SetEndOfFile and SetFileTime need on this handle.
    HANDLE h = CreateFileW(win32::widen(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 2026-09-04 00:00:00.1234567 UTC, in 100 ns steps since 1601.
    const uint64_t ticks = 134329536001234567ULL;
    // FILETIME takes the low 32 bits first, then the high ones.
    const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    LARGE_INTEGER size;
    size.QuadPart = 5'000'000'000LL;  // above 4 GiB: the high size word counts
    // Moving the pointer past the end and setting the end there gives the file its size without
    // writing the bytes. Of 5,000,000,000 the low word alone holds 705,032,704, which is what a
    // stat that lost the high word would report.
    EXPECT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    // Set after the size, because changing the size can itself update the write time.
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);

    const Result<FileInfo> info = statPath(file);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value.size, 5'000'000'000LL);
    // 1970 begins 116444736000000000 steps after 1601. The ticks less that are 17884800001234567,
    // and times 100 ns this gives the value here, with the last two digits necessarily zero.
    EXPECT_EQ(info.value.mtimeNs, 1788480000'123456700LL);
    EXPECT_EQ(lstatPath(file).value.mtimeNs, info.value.mtimeNs);
}

TEST(WinFs, NotFoundKinds) {
    TempDir tmp;
    ASSERT_FALSE(writeFile(tmp / "file.zip", "x"));
    const std::string missing[] = {
        "",                            // not the current directory
        tmp / "missing.zip",           // file not found
        tmp / "no-dir\\missing.zip",   // path not found
        tmp / "file.zip\\inside.zip",  // a file used as a folder
        "Q:\\no such drive\\a.zip",
    };
    // Both forms of stat must agree on the kind, whichever of the system's codes lies behind it: a
    // missing file, a missing folder on the way or a missing drive.
    for (const std::string& path : missing) {
        for (const Result<FileInfo>& r : {statPath(path), lstatPath(path)}) {
            ASSERT_FALSE(r.ok()) << quote(path);
            EXPECT_EQ(r.err->kind, ErrorKind::NotFound) << quote(path) << ": " << r.err->message;
        }
    }
    const Result<std::string> read = readFile(tmp / "missing.zip");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.err->kind, ErrorKind::NotFound);
}

TEST(WinFs, ReadingAFolderAsAFileFails) {
    TempDir tmp;
    const Result<std::string> read = readFile(tmp.path());
    ASSERT_FALSE(read.ok());
    // The path exists, so the failure must not be reported as NotFound.
    EXPECT_EQ(read.err->kind, ErrorKind::Other) << read.err->message;
}

TEST(WinFs, ReadFileHead) {
    TempDir tmp;
    std::string big;
    // The letters repeat every 26 bytes, which divides no power of two. A block of such a size
    // that was skipped or read twice would therefore shift the pattern and show in the comparison.
    for (size_t i = 0; i < 100'000; ++i)
        big += static_cast<char>('a' + i % 26);
    ASSERT_FALSE(writeFile(tmp / "big.rar", big));
    ASSERT_FALSE(writeFile(tmp / "small.rar", "abc"));
    // Nothing at all, a short head, and one larger than 64 KiB, which a reader that stopped after
    // a single block of that size would return short.
    for (const size_t maxBytes : {size_t{0}, size_t{512}, size_t{70'000}}) {
        EXPECT_EQ(readFileHead(tmp / "big.rar", maxBytes).value, big.substr(0, maxBytes));
    }
    // A file shorter than the limit gives what it has; that is no error.
    EXPECT_EQ(readFileHead(tmp / "small.rar", 512).value, "abc");
    const Result<std::string> missing = readFileHead(tmp / "missing.rar", 512);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.err->kind, ErrorKind::NotFound);
    EXPECT_FALSE(readFileHead(tmp.path(), 512).ok());
}

TEST(WinFs, ReadDirErrors) {
    TempDir tmp;
    ASSERT_FALSE(writeFile(tmp / "file.zip", "x"));
    std::vector<DirEntry> entries;
    // Here the Status is expected to hold an error, hence ASSERT_TRUE. A file in place of a folder
    // is Other, because something does exist under that name.
    const Status onFile = readDir(tmp / "file.zip", entries);
    ASSERT_TRUE(onFile);
    EXPECT_EQ(onFile->kind, ErrorKind::Other) << onFile->message;
    const Status missing = readDir(tmp / "missing", entries);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, ErrorKind::NotFound) << missing->message;
    // Both failed calls were given the same vector and must have added nothing to it, so it can go
    // straight into the call that succeeds.
    EXPECT_TRUE(entries.empty());
    ASSERT_FALSE(readDir(tmp.path(), entries));
    EXPECT_EQ(names(entries), std::vector<std::string>{"file.zip"});
}

TEST(WinFs, ReadDirReturnsEveryEntryOfALargeFolder) {
    // More entries than one listing call returns.
    TempDir tmp;
    std::vector<std::string> want;
    // A name is up to 5 + 4 + 40 + 4 = 53 UTF-16 units, or 106 bytes. The 1500 names together take
    // more than 128 KiB, even before the fixed part of each record.
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "归档文件-" + std::to_string(i) + std::string(40, 'x') + ".zip";
        ASSERT_FALSE(writeFile(tmp / name, ""));
        want.push_back(name);
    }
    // The numbers sort as text: "10" followed by x comes before "1" followed by x, since '0' is
    // less than 'x'. The expected list needs the same sort that names() applies.
    std::sort(want.begin(), want.end());
    std::vector<DirEntry> entries;
    ASSERT_FALSE(readDir(tmp.path(), entries));
    EXPECT_EQ(names(entries), want);
}

TEST(WinFs, RemoveAllWaitsOutABriefLockOnly) {
    // A scanner that holds a new file without sharing its removal, briefly.
    TempDir tmp;
    const std::string dir = tmp / "d";
    ASSERT_FALSE(makeDirs(dir + "\\sub"));
    ASSERT_FALSE(writeFile(dir + "\\sub\\a.txt", "x"));
    // Sharing reads but not deletion makes the system refuse to delete the file for as long as
    // this handle is open.
    auto hold = [](const std::string& path) {
        return CreateFileW(win32::widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    };
    HANDLE brief = hold(dir + "\\sub\\a.txt");
    ASSERT_NE(brief, INVALID_HANDLE_VALUE);
    // The thread owns the handle from here on and closes it after 300 ms, so removeAll has to keep
    // trying at least that long.
    std::thread scanner([brief] {
        Sleep(300);
        CloseHandle(brief);
    });
    // EXPECT rather than ASSERT: an early return would destroy a thread that has not been joined,
    // and that ends the whole process.
    EXPECT_FALSE(removeAll(dir));
    scanner.join();
    EXPECT_FALSE(lstatPath(dir).ok());

    // One that keeps it: the removal fails in the end.
    ASSERT_FALSE(makeDirs(dir));
    ASSERT_FALSE(writeFile(dir + "\\a.txt", "x"));
    const std::string held = dir + "\\a.txt";
    HANDLE kept = hold(held);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE);
    // Nothing closes the handle while this runs, so the call must give up by itself and return the
    // error.
    const Status err = removeAll(dir);
    // Closed before the assertion, which may leave the test, so that the file does not stay locked
    // afterwards.
    CloseHandle(kept);
    ASSERT_TRUE(err);
    // The error has to name the file that could not be deleted, not the folder that was asked for.
    EXPECT_EQ(err->message.rfind("unlink " + held + ": ", 0), 0u) << err->message;
}

TEST(WinFs, MakeDirs) {
    TempDir tmp;
    // Both separators in one path, with several levels missing.
    EXPECT_FALSE(makeDirs(tmp / "a/b\\c"));
    EXPECT_TRUE(statPath(tmp / "a\\b\\c").value.isDir);
    EXPECT_FALSE(makeDirs(tmp / "a\\b"));  // exists: no failure
    ASSERT_FALSE(writeFile(tmp / "file", "x"));
    // An existing folder is accepted, but a file under the name is an error, and so is a file on
    // the way to the folder, as in the next line.
    EXPECT_TRUE(makeDirs(tmp / "file"));
    EXPECT_TRUE(makeDirs(tmp / "file\\sub"));
    // The first three characters are the drive root, such as "C:\", which exists but has no parent
    // in which it could be made.
    EXPECT_FALSE(makeDirs(tmp.path().substr(0, 3)));  // a drive root
}

TEST(WinFs, LongPaths) {
    // Beyond MAX_PATH, which the classic API refuses without the "\\?\" form.
    TempDir tmp;
    std::string deep = tmp.path();
    // Each level adds a separator, 40 letters and two Chinese characters: 43 UTF-16 units but 47
    // bytes in UTF-8. The eight levels alone come to 344 units, beyond the 260 of MAX_PATH.
    for (int i = 0; i < 8; ++i)
        deep += "\\" + std::string(40, static_cast<char>('a' + i)) + "目录";
    ASSERT_GT(deep.size(), 400u);
    ASSERT_FALSE(makeDirs(deep));
    const std::string file = deep + "\\long.zip";
    ASSERT_FALSE(writeFile(file, "payload"));
    EXPECT_EQ(readFile(file).value, "payload");
    EXPECT_EQ(statPath(file).value.size, 7);
    std::vector<DirEntry> entries;
    ASSERT_FALSE(readDir(deep, entries));
    EXPECT_EQ(names(entries), std::vector<std::string>{"long.zip"});
    // The first level of the chain built above, where i was 0. Removing it has to walk down
    // through names that are too long for the classic form.
    const std::string top = tmp / std::string(40, 'a') + "目录";
    ASSERT_FALSE(removeAll(top));
    EXPECT_EQ(lstatPath(top).err->kind, ErrorKind::NotFound);
}

TEST(WinFs, DiskSpace) {
    TempDir tmp;
    const Result<DiskSpace> here = diskSpace(tmp.path());
    ASSERT_TRUE(here.ok()) << here.err->message;
    EXPECT_GT(here.value.totalBytes, 0u);
    EXPECT_LE(here.value.availableBytes, here.value.totalBytes);
    // The same disk through a long path, a name ending in a dot and a
    // trailing backslash.
    std::string deep = tmp.path();
    // Six levels of 51 characters are 306, so this path is too long as well.
    for (int i = 0; i < 6; ++i)
        deep += "\\" + std::string(50, static_cast<char>('a' + i));
    ASSERT_FALSE(makeDirs(deep));
    ASSERT_FALSE(makeDirs(tmp / "dot."));
    for (const std::string& path : {deep, tmp / "dot.", tmp.path() + "\\"}) {
        SCOPED_TRACE(path);
        const Result<DiskSpace> same = diskSpace(path);
        ASSERT_TRUE(same.ok()) << same.err->message;
        // Only the total is compared: the available space can change between two calls when other
        // programs write to the disk.
        EXPECT_EQ(same.value.totalBytes, here.value.totalBytes);
    }
    // A drive's root, which may be another file system.
    const Result<DiskSpace> root = diskSpace(tmp.path().substr(0, 3));
    ASSERT_TRUE(root.ok()) << root.err->message;
    EXPECT_GT(root.value.totalBytes, 0u);
    const Result<DiskSpace> missing = diskSpace(tmp / "gone");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.err->kind, ErrorKind::NotFound) << missing.err->message;
}

TEST(WinFs, NamesEndingInADotOrASpaceAreTakenAsWritten) {
    // Without the prefix the system would drop the trailing dot or space and
    // act on "sub", "name" and "report" instead.
    TempDir tmp;
    ASSERT_FALSE(makeDirs(tmp / "sub."));
    ASSERT_FALSE(writeFile(tmp / "sub.\\name .zip", "n"));
    ASSERT_FALSE(writeFile(tmp / "sub.\\report..zip", "r"));
    ASSERT_FALSE(makeDirs(tmp / "sub.\\report."));
    std::vector<DirEntry> entries;
    ASSERT_FALSE(readDir(tmp.path(), entries));
    EXPECT_EQ(names(entries), std::vector<std::string>{"sub.\\"});
    // Emptied so that the next comparison sees the contents of "sub." and nothing from the listing
    // before.
    entries.clear();
    ASSERT_FALSE(readDir(tmp / "sub.", entries));
    // "report..zip" comes before "report.\" because a dot sorts before the backslash that names()
    // adds to a folder.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"name .zip", "report..zip", "report.\\"}));
    EXPECT_EQ(readFile(tmp / "sub.\\name .zip").value, "n");
    EXPECT_TRUE(statPath(tmp / "sub.\\report.").value.isDir);
    // Had the dot of "sub." been dropped when the folder was made, a folder "sub" would be found
    // here.
    for (const std::string& trimmed : {tmp / "sub", tmp / "sub.\\name", tmp / "sub.\\report"}) {
        const Result<FileInfo> info = lstatPath(trimmed);
        ASSERT_FALSE(info.ok()) << trimmed;
        EXPECT_EQ(info.err->kind, ErrorKind::NotFound) << trimmed;
    }
    ASSERT_FALSE(removeAll(tmp / "sub."));
    EXPECT_EQ(lstatPath(tmp / "sub.").err->kind, ErrorKind::NotFound);
}

TEST(WinFs, NulIsRefused) {
    // The system would end each name at the NUL and act on tmp\a.
    TempDir tmp;
    ASSERT_FALSE(makeDirs(tmp / "a"));
    ASSERT_FALSE(writeFile(tmp / "a\\x.zip", "x"));
    // The length has to be given: built from the literal alone, the string would end at the NUL
    // and be just "a".
    const std::string nul = tmp / std::string("a\0zz", 4);
    std::vector<DirEntry> entries;
    // The calls run in the order written, and the results are looked at only afterwards. Reading,
    // renaming, writing, deleting and listing each have to refuse the name on their own.
    const Status errors[] = {
        statPath(nul).err,        lstatPath(nul).err,     readFile(nul).err,
        readFileHead(nul, 8).err, stampPath(nul).err,     renameReplace(nul, nul + "x"),
        removeFileDurably(nul),   writeFile(nul, "data"), makeDirs(nul + "\\sub"),
        removeAll(nul),           readDir(nul, entries),  diskSpace(nul).err,
    };
    for (const Status& err : errors) {
        ASSERT_TRUE(err);
        // Refused, not NotFound: the name itself is turned down, whatever may be on the disk.
        EXPECT_EQ(err->kind, ErrorKind::Refused) << err->message;
    }
    EXPECT_TRUE(entries.empty());
    // removeAll, had it ended the name at the NUL, would have deleted this file together with its
    // folder.
    EXPECT_EQ(readFile(tmp / "a\\x.zip").value, "x");
    EXPECT_FALSE(statPath(tmp / "a\\sub").ok());
}

// Plays a network server that refuses the ID listing, as some SMB servers do,
// and counts the listing calls of each kind.
int idListingCalls = 0;
// Plain globals, because the replacement below is an ordinary function with the system call's
// signature and has no other way to hand its counts to a test.
int fullListingCalls = 0;
// The error code with which the ID listing is refused. A test sets it before it lists a folder.
DWORD refusal = ERROR_INVALID_PARAMETER;

// Refuses the ID listing in both its forms, starting and continuing, and passes other requests to
// the real system call. The entries a test gets back are therefore real ones. The error is left in
// the thread's last error, as the system call itself would leave it.
BOOL WINAPI refusingServer(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID buffer, DWORD size) {
    if (cls == FileIdBothDirectoryInfo || cls == FileIdBothDirectoryRestartInfo) {
        ++idListingCalls;
        SetLastError(refusal);
        return FALSE;
    }
    if (cls == FileFullDirectoryInfo || cls == FileFullDirectoryRestartInfo) ++fullListingCalls;
    return GetFileInformationByHandleEx(h, cls, buffer, size);
}

// Puts another function in place of win32::directoryInfoCall for one scope and restores the former
// one at its end, also when an assertion leaves the test early. The variable is shared by the
// whole program, so two of these must end in the reverse order of their creation. Copying is off
// because a copy would restore a second time.
class ScopedDirectoryInfoCall {
  public:
    explicit ScopedDirectoryInfoCall(win32::DirectoryInfoCall call)
        : old_(win32::directoryInfoCall) {
        win32::directoryInfoCall = call;
        // Counting starts anew with each replacement, so a test's numbers cover only the listings
        // made while this object lives.
        idListingCalls = fullListingCalls = 0;
    }
    ~ScopedDirectoryInfoCall() { win32::directoryInfoCall = old_; }
    ScopedDirectoryInfoCall(const ScopedDirectoryInfoCall&) = delete;
    ScopedDirectoryInfoCall& operator=(const ScopedDirectoryInfoCall&) = delete;

  private:
    win32::DirectoryInfoCall old_;
};

TEST(WinFs, ReadDirFallsBackWhenTheServerRefusesTheIdListing) {
    TempDir tmp;
    ASSERT_FALSE(makeDirs(tmp / "子目录"));
    std::vector<std::string> want = {"子目录\\"};
    for (int i = 0; i < 1500; ++i) {  // more than one call returns
        const std::string name = "归档-" + std::to_string(i) + std::string(40, 'x') + ".zip";
        ASSERT_FALSE(writeFile(tmp / name, ""));
        want.push_back(name);
    }
    std::sort(want.begin(), want.end());
    for (const DWORD code : {ERROR_INVALID_PARAMETER, ERROR_INVALID_LEVEL, ERROR_NOT_SUPPORTED}) {
        SCOPED_TRACE(code);
        refusal = code;
        // Made inside the loop so that each code starts with counts of zero and the real call is
        // back before the next round. The files were made earlier, with the real call in place.
        ScopedDirectoryInfoCall server(refusingServer);
        std::vector<DirEntry> entries;
        ASSERT_FALSE(readDir(tmp.path(), entries));
        EXPECT_EQ(names(entries), want);
        // One refusal is enough: the rest of the folder is read with the other listing, without
        // asking for the ID form again.
        EXPECT_EQ(idListingCalls, 1);
        // More than one call shows that the fallback also continues a listing that does not fit in
        // one buffer.
        EXPECT_GT(fullListingCalls, 1);
    }
    // Any other failure is the walk's error, without a second try.
    refusal = ERROR_ACCESS_DENIED;
    ScopedDirectoryInfoCall server(refusingServer);
    std::vector<DirEntry> entries;
    const Status err = readDir(tmp.path(), entries);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message.rfind("readdirent " + tmp.path() + ": ", 0), 0u) << err->message;
    // A refused access would not change with another kind of listing, so none may be tried.
    EXPECT_EQ(fullListingCalls, 0);
}

TEST(WinFs, RemoveAllTakesReadOnlyFiles) {
    TempDir tmp;
    const std::string root = tmp / "tree";
    ASSERT_FALSE(makeDirs(root + "\\sub\\中文"));
    ASSERT_FALSE(writeFile(root + "\\sub\\中文\\a.zip", "a"));
    ASSERT_FALSE(writeFile(root + "\\ro.txt", "r"));
    // The system refuses to delete a file with this attribute, so removeAll has to deal with it
    // before the file can go.
    SetFileAttributesW(win32::widen(root + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_FALSE(removeAll(root));
    EXPECT_EQ(lstatPath(root).err->kind, ErrorKind::NotFound);
    EXPECT_FALSE(removeAll(root));  // already gone: no failure
}

// What is under a path, for before-and-after comparisons: a file's content, a
// folder's names, or nothing.
std::string whatIsAt(const std::string& path) {
    // Not followed, so a link is reported as a link and its target is not read. Any failure counts
    // as "nothing", which suits the tests because they look at paths inside their own folder.
    const Result<FileInfo> info = lstatPath(path);
    if (!info.ok()) return "nothing";
    if (info.value.isLink) return "a link";
    if (!info.value.isDir) return "file " + readFile(path).value;
    std::vector<DirEntry> entries;
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // a string.
    EXPECT_FALSE(readDir(path, entries));
    std::string listing = "folder";
    // An empty folder gives just "folder"; one holding a.txt and a folder sub gives "folder a.txt
    // sub\".
    for (const std::string& name : names(entries))
        listing += " " + name;
    return listing;
}

// A symbolic link at `link` to the file `target`, when the system makes one
// (Windows: with the privilege or in developer mode). Wine answers the call
// with success and makes nothing, so what is there is looked at.
bool makeFileLink(const std::string& link, const std::string& target) {
    // The return value is left aside on purpose; the lstatPath below decides whether there is a
    // link.
    CreateSymbolicLinkW(win32::widePath(link).c_str(), win32::widePath(target).c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const Result<FileInfo> info = lstatPath(link);
    return info.ok() && info.value.isLink;
}

// Each retry of a rename refused by a passing lock sleeps, about five seconds
// in all; a refusal that no wait can change must come at once.
constexpr auto kAtOnce = std::chrono::milliseconds(2500);

TEST(WinFs, RenamesReplaceAFileOnlyAndNeverAFolder) {
    // Replace stands for renameReplace and NoReplace for renameNoReplace; the rows are run through
    // one or the other.
    enum class Rename { Replace, NoReplace };
    enum class Kind { File, ReadOnlyFile, EmptyFolder, FullFolder, Nothing };
    const struct {
        const char* name;
        Rename rename;
        Kind from;
        Kind to;
        bool moves;
        ErrorKind refusal;  // when it does not move
    } cases[] = {
        {"a file over a file", Rename::Replace, Kind::File, Kind::File, true, {}},
        {"a file to a free name, replacing", Rename::Replace, Kind::File, Kind::Nothing, true, {}},
        // As rename(2) replaces it; the system alone would refuse.
        {"a file over a read-only file", Rename::Replace, Kind::File, Kind::ReadOnlyFile, true, {}},
        {"a file over an empty folder", Rename::Replace, Kind::File, Kind::EmptyFolder, false,
         ErrorKind::Other},
        {"a file over a full folder", Rename::Replace, Kind::File, Kind::FullFolder, false,
         ErrorKind::Other},
        {"a file to a free name", Rename::NoReplace, Kind::File, Kind::Nothing, true, {}},
        {"a folder to a free name", Rename::NoReplace, Kind::FullFolder, Kind::Nothing, true, {}},
        {"a file to a file's name", Rename::NoReplace, Kind::File, Kind::File, false,
         ErrorKind::Exists},
        {"a file to a folder's name", Rename::NoReplace, Kind::File, Kind::EmptyFolder, false,
         ErrorKind::Exists},
        {"a folder to a file's name", Rename::NoReplace, Kind::FullFolder, Kind::File, false,
         ErrorKind::Exists},
        {"a folder to an empty folder's name", Rename::NoReplace, Kind::FullFolder,
         Kind::EmptyFolder, false, ErrorKind::Exists},
        {"a folder to a full folder's name", Rename::NoReplace, Kind::FullFolder, Kind::FullFolder,
         false, ErrorKind::Exists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so that nothing left by one rename can affect the next.
        TempDir tmp;
        // Puts one kind of thing at a path. In a full folder the content also serves as the name
        // of the single file, so whatIsAt shows "folder new" or "folder old". For Nothing no
        // branch runs and the path stays free.
        const auto make = [](const std::string& path, Kind kind, const std::string& content) {
            Status err;
            if (kind == Kind::File || kind == Kind::ReadOnlyFile) err = writeFile(path, content);
            if (!err && kind == Kind::ReadOnlyFile &&
                !SetFileAttributesW(win32::widePath(path).c_str(), FILE_ATTRIBUTE_READONLY)) {
                err = win32::winError("chmod", path);
            }
            if (kind == Kind::EmptyFolder || kind == Kind::FullFolder) err = makeDirs(path);
            if (!err && kind == Kind::FullFolder) err = writeFile(path + "\\" + content, content);
            EXPECT_FALSE(err) << path;
        };
        const std::string from = tmp / "from";
        const std::string to = tmp / "to";
        make(from, c.from, "new");
        make(to, c.to, "old");
        // Taken before the rename. "new" and "old" differ, so the comparison afterwards tells
        // which of the two things is under a name.
        const std::string wasFrom = whatIsAt(from);
        const std::string wasTo = whatIsAt(to);

        const auto start = std::chrono::steady_clock::now();
        const Status err =
            c.rename == Rename::Replace ? renameReplace(from, to) : renameNoReplace(from, to);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.moves) {
            EXPECT_FALSE(err) << err->message;
            EXPECT_EQ(whatIsAt(to), wasFrom);
            EXPECT_EQ(whatIsAt(from), "nothing");
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->kind, c.refusal) << err->message;
            // The message names the source, also when the destination is what stood in the way.
            EXPECT_EQ(err->message.rfind("rename " + from + ": ", 0), 0u) << err->message;
            // A refused rename must leave both ends as they were, not merely report an error.
            EXPECT_EQ(whatIsAt(to), wasTo);
            EXPECT_EQ(whatIsAt(from), wasFrom);
            EXPECT_LT(took, kAtOnce);
        }
    }
}

TEST(WinFs, RenameWaitsOutABriefLockOnly) {
    // A scanner holding a new file inside the folder, without sharing its
    // removal, refuses the folder's rename for a moment.
    TempDir tmp;
    ASSERT_FALSE(makeDirs(tmp / "from"));
    ASSERT_FALSE(writeFile(tmp / "from\\a.txt", "a"));
    // The handle does not share deletion, and an open file inside a folder keeps the folder from
    // being renamed.
    HANDLE brief = CreateFileW(win32::widePath(tmp / "from\\a.txt").c_str(), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(brief, INVALID_HANDLE_VALUE);
    std::thread scanner([brief] {
        Sleep(300);
        CloseHandle(brief);
    });
    // Has to outlast the 300 ms. The result is only stored here, so the thread is joined before
    // anything is checked.
    const Status err = renameNoReplace(tmp / "from", tmp / "to");
    scanner.join();
    EXPECT_FALSE(err) << err->message;
    EXPECT_EQ(whatIsAt(tmp / "to"), "folder a.txt");
}

TEST(WinFs, WriteNewFileTakesOnlyAFreeName) {
    TempDir tmp;
    ASSERT_FALSE(writeNewFile(tmp / "new.json", "fresh"));
    EXPECT_EQ(whatIsAt(tmp / "new.json"), "file fresh");
    ASSERT_FALSE(makeDirs(tmp / "folder\\sub"));
    // The last column is what whatIsAt must still show after the refused write.
    const struct {
        const char* name;
        std::string path;
        std::string there;
    } taken[] = {
        {"a file", tmp / "new.json", "file fresh"},
        {"a folder", tmp / "folder", "folder sub\\"},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.name);
        const Status err = writeNewFile(c.path, "other");
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message.rfind("open " + c.path + ": ", 0), 0u) << err->message;
        EXPECT_EQ(whatIsAt(c.path), c.there);
    }
    EXPECT_EQ(writeNewFile(tmp / "new.json", "other")->kind, ErrorKind::Exists);
    // A missing parent folder is an error too: it is not made along the way.
    EXPECT_TRUE(writeNewFile(tmp / "missing\\new.json", "x"));

    // A link under the name is never opened through.
    ASSERT_FALSE(writeFile(tmp / "user.txt", "mine"));
    if (!makeFileLink(tmp / "link.json", tmp / "user.txt")) {
        GTEST_SKIP() << "no symbolic link could be made here (Wine makes none)";
    }
    EXPECT_TRUE(writeNewFile(tmp / "link.json", "other"));
    EXPECT_EQ(whatIsAt(tmp / "user.txt"), "file mine");
}

TEST(WinFs, ReplaceFileReplacesWholeAndNeverWritesThroughALink) {
    TempDir tmp;
    const std::string record = tmp / "record.json";
    // With no file there yet, this simply creates it; the next call replaces it.
    ASSERT_FALSE(replaceFile(record, "first"));
    ASSERT_FALSE(replaceFile(record, "second", true));
    EXPECT_EQ(whatIsAt(tmp.path()), "folder record.json");  // no temporary file left
    EXPECT_EQ(whatIsAt(record), "file second");

    // A folder in its place is never replaced, and that is known at once.
    ASSERT_FALSE(removeFile(record));
    ASSERT_FALSE(makeDirs(record + "\\sub"));
    // The folder is a lasting obstacle, so the call must not spend time on the retries meant for a
    // passing lock.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(replaceFile(record, "third"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
    // The failed call must not leave a temporary file beside the folder either.
    EXPECT_EQ(whatIsAt(tmp.path()), "folder record.json\\");
    EXPECT_EQ(whatIsAt(record), "folder sub\\");
    // Frees the name, since the link below can be made only where nothing exists.
    ASSERT_FALSE(removeAll(record));

    // A link put under the name is replaced, its target untouched.
    ASSERT_FALSE(writeFile(tmp / "user.txt", "mine"));
    if (!makeFileLink(record, tmp / "user.txt")) {
        GTEST_SKIP() << "no symbolic link could be made here (Wine makes none)";
    }
    ASSERT_FALSE(replaceFile(record, "fourth"));
    EXPECT_EQ(whatIsAt(record), "file fourth");
    EXPECT_EQ(whatIsAt(tmp / "user.txt"), "file mine");
}

TEST(WinFs, LockForProcessTurnsASecondHolderAway) {
    TempDir tmp;
    const std::string lock = tmp / "x.lock";
    // The caller gets nothing to hold or release, yet the lock stays in force after the return, as
    // the refused second call shows.
    EXPECT_FALSE(lockForProcess(lock));
    EXPECT_EQ(whatIsAt(lock), "file ");
    // The lock belongs to the handle, so a second one in this process is
    // refused as another process would be.
    const Status second = lockForProcess(lock);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, ErrorKind::Busy) << second->message;
    // Another file is another lock; one that cannot be made is no Busy.
    EXPECT_FALSE(lockForProcess(tmp / "y.lock"));
    const Status missing = lockForProcess(tmp / "missing\\x.lock");
    ASSERT_TRUE(missing);
    // Busy is kept for a lock that someone else holds. A missing folder must not be mistaken for
    // that.
    EXPECT_NE(missing->kind, ErrorKind::Busy);
}

TEST(WinFs, RemoveFile) {
    TempDir tmp;
    ASSERT_FALSE(writeFile(tmp / "a", "x"));
    EXPECT_FALSE(removeFile(tmp / "a"));
    EXPECT_EQ(whatIsAt(tmp / "a"), "nothing");
    EXPECT_FALSE(removeFile(tmp / "a"));  // missing: no failure
    ASSERT_FALSE(makeDirs(tmp / "d"));
    // Even an empty folder is refused: this call removes files and leaves folders to removeAll.
    EXPECT_TRUE(removeFile(tmp / "d"));
    EXPECT_EQ(whatIsAt(tmp / "d"), "folder");
}

TEST(WinFs, FlushFileSystemFlushesEveryFileAndChangesNothing) {
    // A folder as 7-Zip leaves it: nested, with a read-only file, which can
    // be flushed only through a handle open for writing.
    TempDir tmp;
    const std::string root = tmp / "out";
    ASSERT_FALSE(makeDirs(root + "\\sub\\deeper"));
    ASSERT_FALSE(writeFile(root + "\\a.txt", "a"));
    const std::string readOnly = root + "\\sub\\deeper\\ro.txt";
    ASSERT_FALSE(writeFile(readOnly, "ro"));
    ASSERT_TRUE(SetFileAttributesW(win32::widePath(readOnly).c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // Read back from the system instead of assumed, so that the comparison after the flush covers
    // whatever attributes the file really has.
    const DWORD attributes = GetFileAttributesW(win32::widePath(readOnly).c_str());
    const int64_t written = statPath(readOnly).value.mtimeNs;

    // A folder with its tree, the read-only file by itself and an ordinary file: the path may be
    // any of these.
    for (const std::string& path : {root, readOnly, root + "\\a.txt"}) {
        const Status err = flushFileSystem(path);
        EXPECT_FALSE(err) << path << ": " << err->message;
    }
    // Attributes and write time must be as before, even if the flush had to change something to
    // open the file for writing.
    EXPECT_EQ(GetFileAttributesW(win32::widePath(readOnly).c_str()), attributes);
    EXPECT_EQ(statPath(readOnly).value.mtimeNs, written);
    EXPECT_EQ(whatIsAt(root + "\\sub\\deeper"), "folder ro.txt");
    EXPECT_EQ(whatIsAt(readOnly), "file ro");

    const Status missing = flushFileSystem(tmp / "gone");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, ErrorKind::NotFound) << missing->message;
    // A plain delete is refused for a read-only file, so the attribute is taken off before the
    // test ends.
    SetFileAttributesW(win32::widePath(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The flushes an extraction's folder gets, counted by a stand-in for
// NtFlushBuffersFileEx that flushes as FlushFileBuffers does.
size_t noSyncFlushes = 0;
size_t fullFlushes = 0;

LONG WINAPI countingFlush(HANDLE file, ULONG flags, void*, ULONG, win32::IoStatus*) {
    ++(flags == win32::kFlushNoSync ? noSyncFlushes : fullFlushes);
    return FlushFileBuffers(file) ? 0 : static_cast<LONG>(0xC0000185);  // STATUS_IO_DEVICE_ERROR
}

// Each file is flushed without the disk's cache and the cache is emptied
// once per extraction, not once per file; a system without the call
// flushes each file whole.
TEST(WinFs, FlushWrittenEmptiesTheDisksCacheOnce) {
    TempDir tmp;
    const std::string root = tmp / "out";
    ASSERT_FALSE(makeDirs(root + "\\sub"));
    for (const char* name : {"a.txt", "b.txt", "sub\\c.txt", "sub\\d.txt", "sub\\e.txt"})
        ASSERT_FALSE(writeFile(root + "\\" + name, name));
    const win32::FlushBuffersCall system = win32::flushBuffersCall;
    struct Case {
        const char* name;
        win32::FlushBuffersCall call;
        size_t noSync, full, reported;
    };
    const Case cases[] = {{"with NtFlushBuffersFileEx", countingFlush, 4, 1, 1},
                          {"without it", nullptr, 0, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win32::flushBuffersCall = c.call;
        noSyncFlushes = fullFlushes = 0;
        FlushReport report;
        const Status err = flushWritten({root}, &report);
        win32::flushBuffersCall = system;
        ASSERT_FALSE(err) << err->message;
        EXPECT_EQ(noSyncFlushes, c.noSync);
        EXPECT_EQ(fullFlushes, c.full);
        EXPECT_EQ(report.files, 5u);
        EXPECT_EQ(report.fullFlushes, c.reported);
    }
}

}  // namespace
}  // namespace wexlo
