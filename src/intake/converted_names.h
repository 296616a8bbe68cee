#pragma once

#include "platform/dir_handle.h"
#include "platform/disk.h"
#include "sevenzip/legacy_names.h"

namespace wexlo {

// Gives what 7-Zip wrote into `folder`, Wexlo's own temporary folder, the
// converted names, deepest first, before anything goes to its place. A name
// another entry of the archive took already is treated as on the way in: a
// folder is merged into that one; anything else stays out, unless overwrite
// lets a file replace a file. An entry that cannot be renamed keeps 7-Zip's
// name.
void convertNamesIn(Disk& disk, const DirHandle& folder, const ConvertedNames& names,
                    bool overwrite);

}  // namespace wexlo
