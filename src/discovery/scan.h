#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "extraction/state.h"
#include "platform/clock.h"
#include "platform/dir_handle.h"

namespace wexlo {

// Replaces every "{yyyymmdd}" with the given (or today's local) date.
std::string replaceDatePlaceholder(std::string_view path, const LocalTime& today);
std::string replaceDatePlaceholder(std::string_view path);

// Walks dir recursively (links never followed) and returns the paths whose
// lower-cased extension is one of types, in walk order. Fails only when dir
// itself cannot be read; a folder below it that cannot be read is named in a
// warning and passed over. Extraction's own temporary folders are never
// entered; when `workFolders` is given, their paths are added to it. When
// `held` is given and dir is a folder, it holds dir afterwards, as the walk
// opened it.
Result<std::vector<std::string>> scanArchives(const std::string& dir,
                                              const std::vector<std::string>& types,
                                              std::vector<std::string>* workFolders = nullptr,
                                              DirHandle* held = nullptr);

// One pass: finds, de-duplicates and sorts the archives of every scan
// directory and extracts them one at a time.
void scanAndExtract(const RunContext& ctx, Config cfg, ExtractionState& state);

}  // namespace wexlo
