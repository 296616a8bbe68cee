/*
 * Byte arithmetic without I/O: spaceShortage compares the need with usableSpace, which subtracts
 * spaceReserve, and megabytesText formats byte counts.
 */
#include "pass/free_space.h"

#include <algorithm>

namespace wexlo {

uint64_t spaceReserve(uint64_t totalBytes) {
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    // The 1 GiB cap applies from 20 GiB upwards; a 10 GiB disk reserves 512 MiB.
    return std::min(kGiB, totalBytes / 20);
}

std::optional<uint64_t> usableSpace(const DiskSpace& space) {
    if (space.totalBytes == 0) return std::nullopt;
    const uint64_t reserve = spaceReserve(space.totalBytes);
    // Comparing first keeps the unsigned subtraction from wrapping.
    return space.availableBytes > reserve ? space.availableBytes - reserve : 0;
}

std::optional<SpaceShortage> spaceShortage(std::optional<uint64_t> neededBytes,
                                           const DiskSpace& space) {
    const std::optional<uint64_t> usable = usableSpace(space);
    if (!neededBytes || !usable || *neededBytes <= *usable) return std::nullopt;
    return SpaceShortage{*neededBytes, *usable};
}

std::string megabytesText(uint64_t bytes, bool roundUp) {
    constexpr unsigned __int128 kMiB = 1 << 20;
    // Ten times a large count overflows 64 bits. One byte gives 0.1 MB rounded up, 0.0 MB down.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10;
    const auto tenths = static_cast<uint64_t>((scaled + (roundUp ? kMiB - 1 : 0)) / kMiB);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace wexlo
