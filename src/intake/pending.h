#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/fs.h"
#include "platform/host.h"

namespace wexlo {

// Which file or folder something was: its device and file number, and for
// an archive also its size and modification time, so that an archive
// rewritten in place is not taken for the one that was being extracted.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t fileId = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity fileIdentity(const FileStamp& stamp);
FileIdentity folderIdentity(const FileStamp& stamp);

// An extraction under way, kept on disk while it runs so that one cut off by
// a crash or power loss can be settled on a later start. 7-Zip writes into
// `output`, a temporary folder of Wexlo's own beside the archive; once it has
// succeeded and the data is on the disk, that folder takes the name
// completeFolderPath(output), and its entries are moved to `target`.
struct PendingExtraction {
    std::string archive;
    std::string target;  // where the extraction goes, as logged
    std::string output;
    // None in a record written by an older version: such a record shows
    // nothing that could safely be removed or moved.
    std::optional<FileIdentity> archiveId;
    std::optional<FileIdentity> outputId;
    std::optional<FileIdentity> parentId;  // the folder that holds `output`
    // Everything in `output` is on the disk and is being moved in: once
    // neither folder is left, the extraction is in place.
    bool moving = false;

    bool operator==(const PendingExtraction&) const = default;
};

// The name a temporary folder takes once everything in it is whole.
std::string completeFolderPath(const std::string& output);

// The records' file, in Wexlo's own folder beside config.json; the lock
// beside it keeps a second Wexlo away from them.
extern const char* const kPendingRecordName;
extern const char* const kPendingLockName;
std::string pendingRecordPath(const Host& host);
std::string pendingLockPath(const Host& host);

// An error about the records' or the lock file that names it by its name in
// Wexlo's own folder, as the log always has, rather than by its whole path.
Error ownFileError(const Host& host, Error err);

// A record as JSON text, and the text of the records' file: a list of
// records; a single record (an older version's file) reads as a list of one.
// A path that is not valid UTF-8 (a name on POSIX in another encoding) is
// kept as its bytes in hexadecimal.
std::string encodePendingRecord(const PendingExtraction& record);
// The records' file from records as encodePendingRecord made them.
std::string pendingRecordsText(const std::vector<std::string_view>& encoded);
Result<std::vector<PendingExtraction>> decodePendingRecords(std::string_view text);

// Writes the records (`waiting`, `batched`, then `running` if any) to the
// records' file, or removes it when there is nothing to keep. The batched
// ones come encoded: each was encoded once when it joined, not again at
// every write while the batch grows.
Status writePendingRecords(const Host& host, const std::vector<PendingExtraction>& waiting,
                           const std::vector<std::string>& batched = {},
                           const std::optional<PendingExtraction>& running = std::nullopt);

// Keeps the record on disk, beside the waiting and batched ones, from
// construction until the scope ends, or for good after keep(). A record that
// cannot be written costs one warning; the extraction goes on without it.
// One left behind by a crash after the move is found settled already.
class PendingRecordScope {
  public:
    // The lists are copied: the scope writes them again when it ends, and a
    // caller's list may not live that long.
    PendingRecordScope(const Host& host, std::vector<PendingExtraction> waiting,
                       const PendingExtraction& record);
    PendingRecordScope(const Host& host, std::vector<PendingExtraction> waiting,
                       std::vector<std::string> batched, const PendingExtraction& record);
    ~PendingRecordScope();
    PendingRecordScope(const PendingRecordScope&) = delete;
    PendingRecordScope& operator=(const PendingRecordScope&) = delete;

    // The record stays on disk when the scope ends: whoever keeps it now
    // writes the records' file again without it.
    void keep() { written_ = false; }
    // The batched records are gone from the file (their batch completed
    // while this one ran): the scope's end does not write them back.
    void forgetBatched() { batched_.clear(); }

  private:
    const Host& host_;
    const std::vector<PendingExtraction> waiting_;
    std::vector<std::string> batched_;
    bool written_ = false;
};

}  // namespace wexlo
