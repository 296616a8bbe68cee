#pragma once

#include <cstdint>
#include <string_view>

namespace wexlo {

// The CRC-32 of zlib, PNG, RAR, zip and 7z (reflected polynomial 0xEDB88320).
uint32_t crc32(std::string_view data);

// The same over data that comes in pieces: start with 0 and pass the previous
// result back in.
uint32_t crc32Update(uint32_t crc, std::string_view data);

}  // namespace wexlo
