#pragma once

#include <string>
#include <string_view>

namespace wexlo {

// Every extraction is written by 7-Zip into a folder of Wexlo's own beside
// the archive, named with this prefix, and moved in from there...
constexpr std::string_view kPartialFolderPrefix = ".wexlo-partial-";
// ...once it has taken this one instead, when everything in it is whole.
constexpr std::string_view kCompleteFolderPrefix = ".wexlo-complete-";

// A folder of either kind; a pass never walks into one.
bool isWorkFolderName(std::string_view name);

// A new, unique temporary name for the folder of the archive with this name.
std::string partialFolderName(std::string_view archiveName);

}  // namespace wexlo
