#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs.h"
#include "sevenzip/entries.h"

namespace wexlo {

// What the listings of archives showed (whether each has an inner folder, and
// its entries), each kept with the stamp the archive had when it was listed.
// An archive whose stamp is still the same need not be listed again.
class KnownListings {
  public:
    // The kept listing, when the archive was listed under exactly this stamp.
    std::optional<ArchiveListing> find(const std::string& path, const FileStamp& stamp) const;
    void keep(const std::string& path, const FileStamp& stamp, ArchiveListing listing);
    void forget(const std::string& path);
    // Notes the password that extracted the archive with its kept listing, if any.
    void rememberPassword(const std::string& path, size_t index);
    // Notes the folders of the archive's last extraction whose places were
    // taken with its kept listing, if any; empty when there were none.
    void rememberBlocked(const std::string& path, std::vector<BlockedFolder> blocked);
    // Drops the entries of every path that is not in `found`.
    void keepOnly(const std::unordered_set<std::string>& found);
    void clear();
    size_t size() const;

  private:
    struct Entry {
        FileStamp stamp;
        ArchiveListing listing;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace wexlo
