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

// The elements of an entry path from a listing, to be found below the target
// folder; none for a path that could lead out of it: empty, absolute, with a
// ".." element, or (when "\" separates, as on Windows) with a ":" that would
// name a drive or a stream. Empty and "." elements are dropped.
std::optional<std::vector<std::string>> entryElements(std::string_view path,
                                                      std::string_view separators);

enum class FileVerdict { Keep, Remove, CompareContent };

// Whether a file of the archive, found on disk after a cut-off or failed
// extraction, can have been left broken by it. Only a regular file with one
// name, changed since the extraction began, can. Its modification time alone
// cannot say so, since 7-Zip gives a file it stops writing the time stored in
// the archive; the change time can, where the file system keeps one (FAT does
// not). A file with more names may be the user's own that 7-Zip only linked
// to. It is broken when its size is not the listed one. With the right size
// it may still be cut short (7-Zip on Windows sets a file's full length before
// writing it), so its CRC decides when the listing has one.
FileVerdict judgeFile(const ListedFile& listed, const FileInfo& found, const FileStamp& stamp,
                      int64_t startNs);

// After 7-Zip failed to extract into a folder that was there before it (the
// record's target, with createdTarget false): removes the files of the
// archive it left broken there, so that a later run with "-aos" cannot keep
// them as if they were done. Nothing is logged; a clean-up that fails leaves
// things as they are.
void removeBrokenFilesAfterFailure(const PendingExtraction& record, const Config& cfg);

// Settles the record of an extraction cut off by a crash, if one is left:
// removes the target folder it created, or the files of the archive it left
// broken in a folder that existed; then removes the record.
void settlePendingExtraction(const Config& cfg);

}  // namespace wexlo
