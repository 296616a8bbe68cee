#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace wexlo {

// Whether an archive fits on the disk before 7-Zip runs: 7-Zip writes every
// entry into a temporary folder, so the whole listed size must fit into the
// free space of the file system that holds it, with a reserve left over.

// What is left free for everything else that writes to the file system: the
// smaller of 1 GiB and 5 % of its size.
uint64_t spaceReserve(uint64_t totalBytes);

// What Wexlo lets an extraction take: the free space less the reserve, 0
// when less than the reserve is free; none when the file system reports no
// size of its own.
std::optional<uint64_t> usableSpace(const DiskSpace& space);

// An extraction that does not fit.
struct SpaceShortage {
    uint64_t neededBytes = 0;
    // What Wexlo lets an extraction take: the free space less the reserve,
    // 0 when less than the reserve is free.
    uint64_t usableBytes = 0;

    bool operator==(const SpaceShortage&) const = default;
};

// The shortage when neededBytes do not fit. None when they fit, and none when
// either figure is unknown (the listing shows no size for some file, or the
// file system no size of its own): an archive never waits for a figure
// nobody can read.
std::optional<SpaceShortage> spaceShortage(std::optional<uint64_t> neededBytes,
                                           const DiskSpace& space);

// Bytes as megabytes of 1,048,576 bytes with one decimal: "10.0 MB". Rounded
// up or down to the tenth, so that a needed figure rounded up and a usable
// one rounded down never show a shortage as equal or reversed.
std::string megabytesText(uint64_t bytes, bool roundUp);

}  // namespace wexlo
