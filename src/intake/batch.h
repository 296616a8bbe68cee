#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "intake/pending.h"
#include "platform/dir_handle.h"
#include "platform/log.h"

namespace wexlo {

// Names in one folder: what an extraction puts there, or what an archive's
// decision reads there. An empty name stands for the whole folder, when the
// names are not known.
struct FolderNames {
    std::string folder;
    std::vector<std::string> names;
};

// True when something the decision reads may be something the extraction
// put in place: a path of one is the other's or lies below it. Names are
// compared with ASCII letters folded, as Windows file systems ignore case.
bool readsMeet(const FolderNames& reads, const FolderNames& written);

// A finished extraction in the pass's batch: 7-Zip succeeded and its files
// wait in the record's `.wexlo-partial-*` folder for the batch's one flush
// before they are moved in.
struct BatchMember {
    PendingExtraction record;
    std::string name;  // the archive's, as logged
    // What its move may put into the folder that holds the archive.
    FolderNames footprint;
    // The place of its success or failure line among the lines held meanwhile.
    LogMark mark;
    // The password that opened it, to be tried first next time.
    std::optional<size_t> password;
    // The folder that holds the archive, and the temporary folder 7-Zip
    // wrote into, both held open from before 7-Zip ran until the move.
    DirHandle parent;
    DirHandle output;
};

// The members in archive order, and their records as encodePendingRecord
// made them, kept on disk beside the unsettled ones until each is moved in.
struct Batch {
    std::vector<BatchMember> members;
    std::vector<std::string> records;
    std::chrono::steady_clock::time_point firstJoined;
};

}  // namespace wexlo
