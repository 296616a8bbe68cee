#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "platform/fs.h"

namespace wexlo {

// How a finished extraction is put in place.
struct MoveRules {
    // A file of the extraction replaces a file of the same name; without it,
    // a taken name keeps what it holds, as 7-Zip's "-aos" would.
    bool overwrite = false;
    // The archive being extracted: never replaced, not even with overwrite.
    std::optional<FileStamp> archive;
};

struct MoveOutcome {
    bool placed = false;  // the destination holds the extraction now, whole or merged
    Status err;           // the first move that failed; the others were still made
};

// Moves the finished extraction `from` (Wexlo's own temporary folder, or an
// entry in it) to the path `to`. A free name is taken in one rename that never
// replaces anything, so a folder arrives whole. A real folder under that name
// (not a link, on the same device) is merged into, entry by entry. Any other
// taken name keeps what it holds and the entry stays behind in `from`, unless
// overwrite lets a file replace a file.
MoveOutcome moveInto(const std::string& from, const std::string& to, const MoveRules& rules);

// Moves every entry of the folder `from` into the folder `to` by the same rules.
MoveOutcome moveEntriesInto(const std::string& from, const std::string& to, const MoveRules& rules);

}  // namespace wexlo
