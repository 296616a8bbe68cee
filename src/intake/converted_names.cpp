#include "intake/converted_names.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/move.h"
#include "platform/path.h"

namespace wexlo {

namespace {

void convertBelow(Disk& disk, const DirHandle& dir, const std::string& rawDir,
                  const ConvertedNames& names, const MoveRules& rules) {
    std::vector<DirEntry> entries;
    if (disk.readDirAt(dir, entries)) return;
    for (const DirEntry& entry : entries) {
        const std::string raw = rawDir.empty() ? entry.name : rawDir + kPathSeparator + entry.name;
        // The content first, while its paths are still the ones 7-Zip wrote.
        if (entry.isDir) {
            if (Result<DirHandle> sub = disk.openDirAt(dir, entry.name); sub.ok()) {
                convertBelow(disk, sub.value, raw, names, rules);
            }
        }
        const std::optional<std::string_view> name = names.nameOf(raw);
        if (!name) continue;
        const MoveOutcome moved = moveInto(disk, dir, entry.name, dir, std::string(*name), rules);
        // What stayed out of a taken name must not go in under 7-Zip's name;
        // after a failed rename the entry goes in as 7-Zip wrote it.
        if (!moved.err && disk.lstatAt(dir, entry.name).ok()) disk.removeAllAt(dir, entry.name);
    }
}

}  // namespace

void convertNamesIn(Disk& disk, const DirHandle& folder, const ConvertedNames& names,
                    bool overwrite) {
    if (names.empty()) return;
    convertBelow(disk, folder, "", names, MoveRules{overwrite, std::nullopt, std::nullopt});
}

}  // namespace wexlo
