#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/dir_handle.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "sevenzip/entries.h"

namespace wexlo {

// How a finished extraction is put in place.
struct MoveRules {
    // A file of the extraction replaces a file of the same name; without it,
    // a taken name keeps what it holds, as 7-Zip's "-aos" would.
    bool overwrite = false;
    // The archive being extracted: never replaced, not even with overwrite.
    std::optional<FileStamp> archive;
    // Wexlo's own folder: there, Wexlo's own files (isOwnFileName) are never
    // replaced nor created by a move, whatever overwrite says.
    std::optional<FileStamp> ownFolder;
};

// The rules for a move with this overwrite setting and archive, the host's
// own folder as it is now.
MoveRules moveRules(const Host& host, bool overwrite, const std::optional<FileStamp>& archive);

// A name Wexlo keeps its own files under in its own folder: the
// configuration and its guide, the records' and the lock file, and the
// fresh files that take their places.
bool isOwnFileName(const std::string& name);

struct MoveOutcome {
    bool placed = false;  // the destination holds the extraction now, whole or merged
    Status err;           // the first move that failed; the others were still made
    std::vector<BlockedFolder> blocked;  // in the order they were met
};

// Moves the finished extraction `from`, an entry of the held folder
// `fromDir` (Wexlo's own temporary folder, or the folder that holds it), to
// `to` in the held folder `toDir`. A free name is taken in one rename that
// never replaces anything, so a folder arrives whole. A real folder under
// that name (not a link, on the same device) is opened and merged into,
// entry by entry. Any other taken name keeps what it holds and the entry
// stays behind, unless overwrite lets a file replace a file; a folder that
// stays behind so is noted in `blocked`. Every step is relative to a folder
// opened without following links.
MoveOutcome moveInto(Disk& disk, const DirHandle& fromDir, const std::string& from,
                     const DirHandle& toDir, const std::string& to, const MoveRules& rules);

// The same for Wexlo's own folder `from`, held open and known in `fromDir`
// as `fromName`: renamed through its handle, so that a folder put under its
// name meanwhile is never taken for it, and merged from it.
MoveOutcome moveHeldInto(Disk& disk, DirHandle& from, const DirHandle& fromDir,
                         const std::string& fromName, const DirHandle& toDir, const std::string& to,
                         const MoveRules& rules);

// Moves every entry of the held folder `from` into the held folder `to` by
// the same rules.
MoveOutcome moveEntriesInto(Disk& disk, const DirHandle& from, const DirHandle& to,
                            const MoveRules& rules);

}  // namespace wexlo
