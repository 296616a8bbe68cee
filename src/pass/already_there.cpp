#include "pass/already_there.h"

#include "platform/path.h"

namespace wexlo {

namespace {

bool isAtOrBelow(std::string_view path, const std::string& place) {
    return path.starts_with(place) &&
           (path.size() == place.size() || path[place.size()] == kPathSeparator);
}

}  // namespace

std::vector<BlockedFolder> foldersStillBlocked(Disk& disk, const ArchiveListing& listing) {
    std::vector<BlockedFolder> folders;
    if (!listing.blocked) return folders;
    for (const BlockedFolder& folder : *listing.blocked) {
        const Result<FileStamp> now = disk.lstampPath(folder.path);
        if (now.ok() && now.value == folder.stamp) folders.push_back(folder);
    }
    return folders;
}

bool nothingToExtract(Disk& disk, const ArchiveListing& listing, const std::string& outputDir,
                      bool overwrite) {
    if (overwrite || !listing.entries || listing.entries->size() == 0) return false;
    const std::vector<BlockedFolder> blocked = foldersStillBlocked(disk, listing);
    std::string base = outputDir;
    if (!base.ends_with(kPathSeparator)) base += kPathSeparator;
    const size_t baseSize = base.size();
    return listing.entries->allOf([&](EntryKind kind, std::string_view path) {
        base.resize(baseSize);
        base += path;
        for (const BlockedFolder& folder : blocked) {
            if (isAtOrBelow(base, folder.path)) return true;
        }
        const Result<FileInfo> info = disk.lstatPath(base);
        if (!info.ok() || info.value.isLink) return false;
        return kind == EntryKind::Folder ? info.value.isDir
                                         : !info.value.isDir && !info.value.isSpecial;
    });
}

}  // namespace wexlo
