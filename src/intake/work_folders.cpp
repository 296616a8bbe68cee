#include "intake/work_folders.h"

#include <algorithm>

#include "platform/fs.h"

namespace wexlo {

bool isWorkFolderName(std::string_view name) {
    return name.starts_with(kPartialFolderPrefix) || name.starts_with(kCompleteFolderPrefix);
}

std::string partialFolderName(std::string_view archiveName) {
    // Names are limited to 255 bytes (UTF-16 units on Windows): the archive's
    // name is cut at a character boundary to leave room for the rest.
    size_t keep = std::min<size_t>(archiveName.size(), 200);
    while (keep > 0 && keep < archiveName.size() &&
           (static_cast<unsigned char>(archiveName[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    // Unique, so that a folder kept after a crash never takes in the files of
    // another run.
    return std::string(kPartialFolderPrefix) + std::string(archiveName.substr(0, keep)) + "-" +
           uniqueHex8();
}

}  // namespace wexlo
