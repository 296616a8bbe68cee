/*
 * Measures what parsed listings cost in memory when many are held at once. Each album listing is
 * generated as text, parsed into entries and handed to one KnownListings, while the entries' own
 * byte counts are summed. Resident and peak size are read before the loop and again after it, and
 * the summary reports the differences.
 */
#include "kept.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "pass/known_listings.h"
#include "sevenzip/entries.h"

namespace wexlo::bench {

namespace {

constexpr int kArchives = 1000;
constexpr int kEntries = 1000;

// VmRSS or VmHWM of this process, in 10^6 bytes.
double statusMB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The kernel gives these values in units of 1024 bytes, and stod stops at the unit: "2048
        // kB" becomes 2048 * 1024 / 1e6, about 2.1.
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) * 1024 / 1e6;
    }
    return -1;
}

// A bare listing of an album, in the order 7-Zip lists it: its folder, then
// ten discs of a hundred tracks with long names.
std::string albumListing(int album) {
    std::string listing;
    char line[256];
    std::snprintf(line, sizeof line,
                  "2024-05-01 12:00:00 D....            0            0  Album %04d - Artist\n",
                  album);
    listing += line;
    for (int i = 1; i < kEntries; ++i) {
        // The folder line is entry 0, so tracks start at i = 1, which gives Disc 1/002; i = 100
        // gives Disc 2/001 and i = 999 Disc 10/100.
        std::snprintf(line, sizeof line,
                      "2024-05-01 12:00:00 ....A     %8d     %8d  Album %04d - Artist/Disc %d/"
                      "%03d - The title of track number %d.flac\n",
                      30000000 + i, 29000000 + i, album, i / 100 + 1, i % 100 + 1, i);
        listing += line;
    }
    return listing;
}

}  // namespace

std::string measureKeptListings() {
    const double rssBefore = statusMB("VmRSS:");
    const double peakBefore = statusMB("VmHWM:");
    size_t held = 0;
    KnownListings known;
    for (int a = 0; a < kArchives; ++a) {
        std::optional<ArchiveEntries> entries =
            listingEntries(readBareListing(albumListing(a)), hostNameRules());
        if (!entries || entries->size() != kEntries)
            return "kept listings: a listing was not read\n";
        // Counted before the move below empties entries.
        held += entries->bytes();
        const FileStamp stamp{1, static_cast<uint64_t>(a), 0, 0, 0};
        known.keep("/downloads/music/album-" + std::to_string(a) + ".7z", stamp,
                   {true, std::make_shared<const ArchiveEntries>(std::move(*entries)), {}, {}});
    }
    // Both sizes must be read before known.clear(), while the listings are still held.
    const double rss = statusMB("VmRSS:") - rssBefore;
    const double peak = statusMB("VmHWM:") - peakBefore;
    known.clear();
    char text[256];
    std::snprintf(text, sizeof text,
                  "%-12s kept listings of %d archives × %d entries: %.1f MB of entries; process "
                  "resident +%.1f MB, peak +%.1f MB\n",
                  "memory", kArchives, kEntries, held / 1e6, rss, peak);
    return text;
}

}  // namespace wexlo::bench
