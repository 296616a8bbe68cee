#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "pass/free_space.h"
#include "platform/fs.h"
#include "sevenzip/entries.h"

namespace wexlo {

// What becomes of one archive, decided from what was read about it and
// nothing else: the procedure reads the facts the decision asks for, one at a
// time, and then does what it says. So every rule of the procedure is here,
// apart from the reading, and a fact needed on one branch only is read there
// only.

// Where an archive lies and where its entries go without an inner folder.
struct ArchivePlace {
    std::string archive;    // its path
    std::string parentDir;  // the folder that holds it
    std::string name;       // its file name
    std::string target;     // its own folder: the name without the extension, beside it
};

ArchivePlace placeOf(const std::string& archivePath);

// The facts in the order the procedure reads them. Reading the stability
// announces the wait ("检查文件是否稳定"), and a listing that fails is
// warned about and read as one without folder or entries.
enum class Fact {
    Info,            // what is under the path
    LaterVolume,     // a later volume of a RAR set
    Stability,       // unchanged through the stability wait
    HeldForWriting,  // another program has it open for writing
    Listing,         // what 7-Zip lists
    TargetTaken,     // something is under the target's name
    AlreadyThere,    // every entry is in the output folder already
    StillBlocked,    // the folders whose places the same things still take
    TargetRefused,   // why the target cannot take the entries
    FreeSpace,       // of the file system that holds the archive
};

// What was read about one archive so far: a fact not read yet is empty.
struct ArchiveFacts {
    ArchivePlace place;
    std::optional<Result<FileInfo>> info;
    std::optional<bool> laterVolume;
    std::optional<bool> stable;
    // The archive's stamp as the stability wait, or else the listing, read it
    // right before the listing; it keeps the listing for the next pass.
    std::optional<FileStamp> stamp;
    std::optional<bool> heldForWriting;
    std::optional<ArchiveListing> listing;
    std::optional<bool> targetTaken;
    std::optional<bool> alreadyThere;
    std::optional<std::vector<BlockedFolder>> stillBlocked;
    std::optional<Status> targetRefused;
    std::optional<Result<DiskSpace>> freeSpace;
};

// 7-Zip's run: the folder its entries go to and, for an archive without
// inner folder, the layout line logged once Wexlo's own folder for them is made.
struct Extraction {
    std::string folder;
    std::optional<std::string> announce;
};

// What happens next. While a fact is missing, only `read` is set. Otherwise
// the lines are logged in their order, then the procedure fails with `error`
// or 7-Zip runs as `extract` says; with neither it is over: the archive is
// passed over, skipped, already there or waits for space.
struct Decision {
    std::optional<Fact> read;
    std::vector<std::string> lines;
    Status error;
    std::optional<Extraction> extract;
};

// `cfg`'s FileStableSeconds, SkipIfExist and Overwrite decide.
Decision decideArchive(const ArchiveFacts& facts, const Config& cfg);

// Where the entries go once the listing is read: beside the archive when it
// has an inner folder, into the target otherwise.
const std::string& outputFolder(const ArchiveFacts& facts);

// The line of an archive that needs more space than Wexlo lets it take.
std::string shortageLine(const std::string& archivePath, const SpaceShortage& shortage);

// Why an extraction is not whole: the folders whose places are taken, the
// first by name, and how many of its entries stayed out. Never empty.
Error blockedError(const std::vector<BlockedFolder>& blocked);

// The line of an archive extracted, or found whole: its name and the output folder.
extern const char* const kExtracted;

}  // namespace wexlo
