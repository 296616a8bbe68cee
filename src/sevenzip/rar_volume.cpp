#include "sevenzip/rar_volume.h"

#include <cstdint>

#include "core/crc32.h"

namespace wexlo {

namespace {

constexpr std::string_view kRar5Signature("Rar!\x1A\x07\x01\x00", 8);
constexpr std::string_view kRar4Signature("Rar!\x1A\x07\x00", 7);

// RAR 5 header and archive flags.
constexpr uint64_t kRar5MainHeader = 1;
constexpr uint64_t kRar5ExtraArea = 0x0001;
constexpr uint64_t kRar5DataArea = 0x0002;
constexpr uint64_t kRar5Volume = 0x0001;
constexpr uint64_t kRar5VolumeNumber = 0x0002;  // present on every volume but the first

// RAR 1.5 to 4 main header: type, flags and the smallest size it can have.
constexpr unsigned kRar4MainHeader = 0x73;
constexpr size_t kRar4MainHeaderSize = 13;
constexpr uint32_t kRar4Volume = 0x0001;
constexpr uint32_t kRar4NewNumbering = 0x0010;
constexpr uint32_t kRar4FirstVolume = 0x0100;

// The caller makes sure that s holds the bytes.
uint32_t readLittleEndian(std::string_view s, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(s[at + i]);
    return value;
}

// A RAR 5 variable-length integer at s[pos]: seven bits a byte, lowest first,
// the high bit set on every byte but the last. More than 64 bits, or running
// off the end of s, is a damaged header.
bool readVint(std::string_view s, size_t& pos, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10 && pos < s.size(); ++i) {
        const auto byte = static_cast<unsigned char>(s[pos++]);
        const uint64_t bits = byte & 0x7F;
        if (i == 9 && bits > 1) return false;
        value |= bits << (7 * i);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// After the signature: the CRC32 (4 bytes) of the header from its size field
// on, the size of the rest, then its type, flags, the extra-area and
// data-area sizes the flags announce, the archive flags and, on a later
// volume, the volume number; an extra area closes the header.
bool isLaterRar5Volume(std::string_view s) {
    size_t pos = kRar5Signature.size();
    if (s.size() < pos + 4) return false;
    const uint32_t storedCrc = readLittleEndian(s, pos, 4);
    pos += 4;
    const size_t crcFrom = pos;
    uint64_t size = 0;
    if (!readVint(s, pos, size) || size > s.size() - pos) return false;
    const std::string_view header = s.substr(0, pos + size);
    if (crc32(header.substr(crcFrom)) != storedCrc) return false;

    // An encryption header (type 4) comes first when the headers are
    // encrypted: the volume cannot be told, and only the main header can.
    uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
    if (!readVint(header, pos, type) || type != kRar5MainHeader) return false;
    if (!readVint(header, pos, flags)) return false;
    if ((flags & kRar5ExtraArea) && !readVint(header, pos, extraSize)) return false;
    if ((flags & kRar5DataArea) && !readVint(header, pos, dataSize)) return false;
    if (extraSize > header.size() - pos) return false;
    const std::string_view fields = header.substr(0, header.size() - extraSize);
    uint64_t archiveFlags = 0, volumeNumber = 0;
    if (!readVint(fields, pos, archiveFlags)) return false;
    const uint64_t later = kRar5Volume | kRar5VolumeNumber;
    return (archiveFlags & later) == later && readVint(fields, pos, volumeNumber);
}

// After the signature: CRC (the low 16 bits of the CRC32 of the header from
// its type byte on), type, flags and size in 2-byte little-endian fields, then
// six reserved bytes and whatever the flags add.
bool isLaterRar4Volume(std::string_view s) {
    const size_t at = kRar4Signature.size();
    if (s.size() < at + 7) return false;
    const size_t size = readLittleEndian(s, at + 5, 2);
    if (size < kRar4MainHeaderSize || size > s.size() - at) return false;
    if (static_cast<unsigned char>(s[at + 2]) != kRar4MainHeader) return false;
    if ((crc32(s.substr(at + 2, size - 2)) & 0xFFFF) != readLittleEndian(s, at, 2)) return false;
    // Only sets with new numbering say for sure which volume is the first;
    // older sets and old-style volume names stay archives.
    const uint32_t flags = readLittleEndian(s, at + 3, 2);
    return (flags & kRar4Volume) && (flags & kRar4NewNumbering) && !(flags & kRar4FirstVolume);
}

}  // namespace

bool isLaterRarVolume(std::string_view head) {
    head = head.substr(0, kRarHeadBytes);
    if (head.starts_with(kRar5Signature)) return isLaterRar5Volume(head);
    if (head.starts_with(kRar4Signature)) return isLaterRar4Volume(head);
    return false;
}

}  // namespace wexlo
