#pragma once

#include <cstdint>
#include <string_view>

namespace wexlo {

// The CRC-32 of zlib, PNG and RAR (reflected polynomial 0xEDB88320).
uint32_t crc32(std::string_view data);

}  // namespace wexlo
