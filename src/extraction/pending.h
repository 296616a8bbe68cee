#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace wexlo {

// What an extraction is about to do, kept on disk while 7-Zip runs so that
// one cut off by a crash or power loss can be settled on the next start.
struct PendingExtraction {
    std::string archive;
    std::string target;          // the folder 7-Zip extracts into
    bool createdTarget = false;  // the procedure creates that folder
    int64_t startNs = 0;         // wall-clock time, nanoseconds since the epoch

    bool operator==(const PendingExtraction&) const = default;
};

// The record's file, in the working directory beside config.json.
extern const char* const kPendingRecordPath;

// The record as JSON text. Fails for a path that is not valid UTF-8.
Result<std::string> encodePendingRecord(const PendingExtraction& record);
Result<PendingExtraction> decodePendingRecord(std::string_view text);

// Nanoseconds since the epoch, for PendingExtraction::startNs.
int64_t wallClockNs();

// Writes the record durably before 7-Zip starts and removes it when the
// extraction is over, whichever way. A record that cannot be written costs
// one warning; the extraction goes on without it.
class PendingRecordScope {
  public:
    explicit PendingRecordScope(const PendingExtraction& record);
    ~PendingRecordScope();
    PendingRecordScope(const PendingRecordScope&) = delete;
    PendingRecordScope& operator=(const PendingRecordScope&) = delete;

    // The extraction succeeded. The record is removed now, before the success
    // is reported: a crash after the report must not make the next start undo
    // it. In a folder the procedure created, the output is flushed to the disk
    // first, so that a power loss cannot leave cut-off files that look done
    // (an existing folder is not: an archive with an inner folder is extracted
    // again on every pass, and each flush waits for the whole file system).
    void complete();

  private:
    std::string target_;
    bool createdTarget_ = false;
    bool written_ = false;
};

}  // namespace wexlo
