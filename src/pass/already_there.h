#pragma once

#include <string>
#include <vector>

#include "platform/disk.h"
#include "sevenzip/entries.h"

namespace wexlo {

// The listing's blocked folders whose places the same thing still takes.
std::vector<BlockedFolder> foldersStillBlocked(Disk& disk, const ArchiveListing& listing);

// True when 7-Zip with "-aos" would write nothing into outputDir: the listing
// has entries and each of them is there already as the same kind of thing (a
// file as a regular file, a folder as a folder; a link is neither), or lies
// in a blocked folder whose place is still taken by the same thing, where
// nothing could be put. Never with overwrite, which rewrites every file.
bool nothingToExtract(Disk& disk, const ArchiveListing& listing, const std::string& outputDir,
                      bool overwrite);

}  // namespace wexlo
