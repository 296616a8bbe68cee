#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "platform/dir_handle.h"
#include "platform/disk.h"

namespace wexlo {

// Walks dir recursively (links never followed) and returns the paths whose
// lower-cased extension is one of types, in walk order. Fails only when dir
// itself cannot be read; a folder below it that cannot be read is named in a
// warning and passed over. Extraction's own temporary folders are never
// entered; when `workFolders` is given, their paths are added to it. When
// `held` is given and dir is a folder, it holds dir afterwards, as the walk
// opened it.
Result<std::vector<std::string>> scanArchives(Disk& disk, const std::string& dir,
                                              const std::vector<std::string>& types,
                                              std::vector<std::string>* workFolders = nullptr,
                                              DirHandle* held = nullptr);

}  // namespace wexlo
