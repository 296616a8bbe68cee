#pragma once

// Crafted starts of RAR files: signature and first header with a correct CRC,
// so that a test names the fields it sets instead of carrying opaque bytes.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/crc32.h"

namespace wexlo::support {

inline const std::string kRar5Signature("Rar!\x1A\x07\x01\x00", 8);
inline const std::string kRar4Signature("Rar!\x1A\x07\x00", 7);

inline std::string littleEndian(uint32_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// RAR 5 variable-length integers, one after the other.
inline std::string vints(std::initializer_list<uint64_t> values) {
    std::string out;
    for (uint64_t v : values) {
        for (; v >= 0x80; v >>= 7)
            out += static_cast<char>(0x80 | (v & 0x7F));
        out += static_cast<char>(v);
    }
    return out;
}

// RAR 5: signature, CRC32, header size, then body (type, flags and the rest).
inline std::string rar5Header(const std::string& body) {
    const std::string sized = vints({body.size()}) + body;
    return kRar5Signature + littleEndian(crc32(sized), 4) + sized;
}

// RAR 5 main header without extra or data area; the volume number is written
// when the flags announce it (0x0002).
inline std::string rar5Main(uint64_t archiveFlags, uint64_t volumeNumber = 1) {
    std::string body = vints({1, 0, archiveFlags});
    if (archiveFlags & 0x0002) body += vints({volumeNumber});
    return rar5Header(body);
}

// RAR 1.5 to 4: signature, CRC16, then type, flags, size, six reserved bytes
// and extra.
inline std::string rar4Header(uint8_t type, uint32_t flags, const std::string& extra = "") {
    const std::string body = std::string(1, static_cast<char>(type)) + littleEndian(flags, 2) +
                             littleEndian(13 + extra.size(), 2) + std::string(6, '\0') + extra;
    return kRar4Signature + littleEndian(crc32(body) & 0xFFFF, 2) + body;
}

inline std::string rar4Main(uint32_t flags) {
    return rar4Header(0x73, flags);
}

}  // namespace wexlo::support
