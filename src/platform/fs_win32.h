#pragma once

// What the Win32 file-system implementations share; not part of the
// platform interface.

#include <windows.h>

#include <string>
#include <vector>

#include "platform/fs.h"

namespace wexlo::win32 {

// Symbolic links and directory junctions; other reparse points (cloud
// placeholders, deduplicated files) are ordinary files and folders.
bool isLinkTag(DWORD tag);

// The stamp of the file or folder open in `file` (an invalid handle: the
// last error, for `path`).
Result<FileStamp> stampOf(HANDLE file, const std::string& path);

// The entries of the folder open in `dir` (opened with FILE_LIST_DIRECTORY),
// as readDir gives them.
Status listDir(HANDLE dir, const std::string& path, std::vector<DirEntry>& entries);

// A failure a scanner's brief hold on a new file causes: tried again for a
// moment before it counts.
bool isPassingLock(DWORD code);

}  // namespace wexlo::win32
