#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "extraction/listing.h"
#include "extraction/pending.h"
#include "platform/fs.h"

namespace wexlo {

// The elements of the path where 7-Zip writes an entry, below the output
// folder. 7-Zip drops empty, "." and ".." elements (so "/abs/x" goes to
// "abs/x" and "../up" to "up") and, where "\" separates (Windows), a leading
// drive ("C:"). None for a path whose place is not certain: nothing left, a
// last element "." or ".." (7-Zip renames it), or where "\" separates, a ":"
// anywhere else (a stream, or a character 7-Zip replaces).
std::optional<std::vector<std::string>> entryElements(std::string_view path,
                                                      std::string_view separators);

enum class FileVerdict { Keep, Remove, CompareContent, Unknown };

// Whether a file of the archive, found on disk after a cut-off or failed
// extraction that began at startNs, is one that extraction made and left
// broken. Only a regular file with one name, created since the start, can
// be: its birth time shows it, since nothing done to a file afterwards
// changes it. A file whose file system keeps no birth time is Unknown and
// stays. It is broken when it is shorter than listed; a longer one is not
// 7-Zip's (an editor's save by rename makes a new file too). With the right
// size it may still be cut short (7-Zip on Windows sets a file's full length
// before writing it), so its CRC decides when the listing has one.
FileVerdict judgeFile(const ListedFile& listed, const FileInfo& found, const FileStamp& stamp,
                      int64_t startNs);

// After 7-Zip failed to extract into a folder that was there before it (the
// record's output, with createdTarget false): removes the files the failed
// run made and left broken there, so that a later run with "-aos" cannot
// keep them as if they were done. Where that cannot be shown, everything
// stays and one warning says so.
void removeBrokenFilesAfterFailure(const PendingExtraction& record, const Config& cfg);

// At start-up: settles the records of extractions cut off by a crash, if
// any are left. A record whose folder or archive is out of reach stays, with
// one warning, for settlePendingAtPass.
void settlePendingExtraction(const Config& cfg);

// At the start of a pass: settles the records left unsettled so far whose
// folder is in reach again. Nothing is logged while one stays out of reach.
void settlePendingAtPass(const Config& cfg);

}  // namespace wexlo
