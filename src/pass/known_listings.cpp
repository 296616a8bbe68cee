/*
 * Holds one listing per path in a hash map, with a single mutex that each method locks for its
 * whole body. The two remember methods only change an entry that keep has already stored; for an
 * unknown path they do nothing.
 */
#include "pass/known_listings.h"

#include <memory>
#include <utility>

namespace wexlo {

std::optional<ArchiveListing> KnownListings::find(const std::string& path,
                                                  const FileStamp& stamp) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(path);
    // A different stamp counts as a miss, but the old entry stays until it is replaced or dropped.
    if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second.listing;
}

void KnownListings::keep(const std::string& path, const FileStamp& stamp, ArchiveListing listing) {
    std::lock_guard lock(mutex_);
    entries_[path] = {stamp, std::move(listing)};
}

void KnownListings::forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    entries_.erase(path);
}

void KnownListings::rememberPassword(const std::string& path, size_t index) {
    std::lock_guard lock(mutex_);
    // No stamp is compared here: the index goes to whichever listing is kept now.
    if (const auto it = entries_.find(path); it != entries_.end()) {
        it->second.listing.password = index;
    }
}

void KnownListings::rememberBlocked(const std::string& path, std::vector<BlockedFolder> blocked) {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(path); it != entries_.end()) {
        // Builds a new list instead of editing the shared one, so copies that find returned
        // earlier keep theirs.
        it->second.listing.blocked =
            blocked.empty()
                ? nullptr
                : std::make_shared<const std::vector<BlockedFolder>>(std::move(blocked));
    }
}

void KnownListings::keepOnly(const std::unordered_set<std::string>& found) {
    std::lock_guard lock(mutex_);
    // An empty set drops every entry.
    std::erase_if(entries_, [&found](const auto& entry) { return !found.contains(entry.first); });
}

void KnownListings::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

size_t KnownListings::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace wexlo
