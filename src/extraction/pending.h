#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/fs.h"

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

// What an extraction is about to do, kept on disk while 7-Zip runs so that
// one cut off by a crash or power loss can be settled on a later start.
struct PendingExtraction {
    std::string archive;
    std::string target;          // the folder the extraction is for, as logged
    bool createdTarget = false;  // the procedure creates that folder
    int64_t startNs = 0;         // wall-clock time, nanoseconds since the epoch
    // Where 7-Zip writes: the target, or for a folder the procedure creates,
    // a temporary folder beside it that is renamed to the target on success.
    std::string output;
    // None in a record written by an older version, or when they could not
    // be read: such a record can never show what the extraction made.
    std::optional<FileIdentity> archiveId;
    // The folder the settling works in: the target when it existed, the one
    // holding the temporary folder when it is created.
    std::optional<FileIdentity> folderId;
    // The archive's files, below the output, that were there when 7-Zip
    // started: without overwrite it never touches them, so they are never
    // the run's, whatever their birth time says (an editor's save writes a
    // new file). None when the entries were not known, or with overwrite.
    std::optional<std::vector<std::string>> existedBefore;

    bool operator==(const PendingExtraction&) const = default;
};

// The folder whose identity `folderId` holds.
std::string settlingFolder(const PendingExtraction& record);

// The records' file, in the working directory beside config.json.
extern const char* const kPendingRecordPath;

// A record as JSON text, and the text of the records' file: a list of
// records; a single record (an older version's file) reads as a list of one.
// A path that is not valid UTF-8 (a name on POSIX in another encoding) is
// kept as its bytes in hexadecimal.
std::string encodePendingRecord(const PendingExtraction& record);
std::string encodePendingRecords(const std::vector<PendingExtraction>& records);
Result<std::vector<PendingExtraction>> decodePendingRecords(std::string_view text);

// Nanoseconds since the epoch, for PendingExtraction::startNs.
int64_t wallClockNs();

// The records of extractions cut off earlier whose settling could not run
// yet (their folder was out of reach); they stay on disk beside the running
// one until they are settled. Used by the main flow only.
extern std::vector<PendingExtraction> unsettledRecords;

// Writes `unsettledRecords` and `running` (if any) durably to the records'
// file, or removes it when there is nothing to keep.
Status writePendingRecords(const std::optional<PendingExtraction>& running = std::nullopt);

// Writes the record durably before 7-Zip starts and takes it back when the
// extraction is over, whichever way. A record that cannot be written costs
// one warning; the extraction goes on without it.
class PendingRecordScope {
  public:
    explicit PendingRecordScope(const PendingExtraction& record);
    ~PendingRecordScope();
    PendingRecordScope(const PendingRecordScope&) = delete;
    PendingRecordScope& operator=(const PendingRecordScope&) = delete;

    // The extraction succeeded. The output is flushed to the disk, a
    // temporary folder is renamed to the target, and the record is taken
    // back, all before the success is reported: a power loss cannot leave
    // cut-off files that look done, and a crash after the report must not
    // make the next start undo it. The rename itself is not flushed: lost,
    // it leaves a complete temporary folder and no target, so the archive is
    // extracted again. Fails only when the temporary folder
    // cannot take the target's name; the record then stays until the scope
    // ends.
    Status complete();

  private:
    PendingExtraction record_;
    bool written_ = false;
};

}  // namespace wexlo
