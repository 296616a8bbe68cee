/*
 * Computes the checksum one byte at a time, through a 256-entry table built at compile time.
 */
#include "core/crc32.h"

#include <array>

namespace wexlo {

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t crc32Update(uint32_t crc, std::string_view data) {
    // Undoes the final inversion of the previous call, so pieces can be chained; a crc of 0 starts
    // the register with all bits set.
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (const char byte : data)
        c = kTable[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t crc32(std::string_view data) {
    return crc32Update(0, data);
}

}  // namespace wexlo
