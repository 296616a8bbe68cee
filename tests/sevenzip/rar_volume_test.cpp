/*
 * Feeds isLaterRarVolume() the opening bytes of many crafted files and checks that it says yes
 * only for the second and following parts of a split RAR archive. The header helpers build RAR 4
 * and RAR 5 headers with matching CRCs, and the first test compares them with literal bytes,
 * because the table in the second test relies on them. flipped() and cut() then damage a header
 * that is otherwise accepted, so that a refusal comes from that one change.
 */
#include "sevenzip/rar_volume.h"

#include <gtest/gtest.h>

#include <string>

#include "support/rar_headers.h"

namespace wexlo {
namespace {

using support::kRar4Signature;
using support::kRar5Signature;
using support::littleEndian;
using support::rar4Header;
using support::rar4Main;
using support::rar5Header;
using support::rar5Main;
using support::vints;

// Inverts the lowest bit of one byte, so the byte is sure to differ from before. `at` must lie
// inside the string.
std::string flipped(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
}

// Drops bytes from the end. `drop` must not exceed the size: the subtraction would wrap round and
// substr() would return the string uncut.
std::string cut(const std::string& s, size_t drop) {
    return s.substr(0, s.size() - drop);
}

// A RAR 4 later volume whose size field says 12, one byte short of a main
// header, with a CRC that matches those 12 bytes.
std::string rar4SizeTwelve() {
    // The explicit length 5 keeps the zero bytes that a plain literal would end at. These 10 bytes
    // and the 2 of the CRC make the 12 that the size field (0C 00) claims. The 20 zeros added
    // below keep the input longer than a full main header, so it is not refused for being short.
    const std::string body = std::string("\x73\x11\x00\x0C\x00", 5) + std::string(5, '\0');
    return kRar4Signature + littleEndian(crc32(body) & 0xFFFF, 2) + body + std::string(20, '\0');
}

// The helpers write the bytes that real archives start with, so the crafted
// cases below follow the real layout and CRCs.
TEST(RarVolume, HelpersMatchRealArchives) {
    // A plain RAR 5 archive: main header with a locator record in its extra area.
    const std::string extra = vints({5, 1, 1}) + "\x80\x80" + std::string(1, '\0');
    // The size byte 0x0A counts what follows it: four one-byte fields (type, flags, extra size 6,
    // archive flags) and the 6 bytes of the extra area. With the 4 CRC bytes and the size byte
    // itself that makes 15.
    EXPECT_EQ(rar5Header(vints({1, 0x0005, extra.size(), 0}) + extra),
              kRar5Signature + std::string("\x33\x92\xB5\xE5\x0A\x01\x05\x06\x00\x05\x01\x01"
                                           "\x80\x80\x00",
                                           15));
    // A plain RAR 4 archive.
    EXPECT_EQ(rar4Main(0), kRar4Signature + std::string("\xCF\x90\x73\x00\x00\x0D\x00", 7) +
                               std::string(6, '\0'));
}

TEST(RarVolume, TellsLaterVolumesByTheirHeader) {
    // In RAR 5, 0x0001 marks a volume and 0x0002 says a volume number follows. In RAR 4, 0x0001
    // marks a volume, 0x0010 the new numbering and 0x0100 the first volume. A later volume
    // therefore needs 0x0003, or 0x0011 without 0x0100.
    const std::string rar5Later = rar5Main(0x0003);
    const std::string rar4Later = rar4Main(0x0011);
    // RAR 5 main header fields: type 1, header flags, then what they announce.
    const std::string locator = vints({3, 1, 0});
    struct Case {
        const char* name;
        std::string bytes;
        bool later;
    };
    // Some rows differ by a single number. An extra area of 9 is refused because only 8 header
    // bytes follow the size field. An extra area of 2 claims the last two bytes, 3 and 1, so they
    // no longer count as archive flags and volume number. The damaged rows flip offset 8 (RAR 5)
    // or 7 (RAR 4), the first CRC byte after the signature, or a byte that the CRC covers.
    const Case cases[] = {
        {"empty", "", false},
        {"zip", std::string("PK\x03\x04\x14\x00\x00\x00", 8), false},
        {"7z", std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), false},
        {"RAR signature of an unknown version", std::string("Rar!\x1A\x07\x02\x00", 8), false},

        {"RAR 5 single archive", rar5Main(0), false},
        {"RAR 5 first volume", rar5Main(0x0001), false},
        {"RAR 5 later volume", rar5Later, true},
        {"RAR 5 later volume, solid and locked", rar5Main(0x0001 | 0x0002 | 0x0004 | 0x0010), true},
        {"RAR 5 later volume followed by the rest of the file", rar5Later + std::string(4000, 'x'),
         true},
        {"RAR 5 later volume with an extra area",
         rar5Header(vints({1, 0x0001, locator.size(), 0x0003, 7}) + locator), true},
        {"RAR 5 later volume with a data size field", rar5Header(vints({1, 0x0002, 0, 0x0003, 2})),
         true},
        {"RAR 5 volume number flag without volume flag", rar5Main(0x0002), false},
        {"RAR 5 later volume without its volume number", rar5Header(vints({1, 0, 0x0003})), false},
        {"RAR 5 extra area larger than the header",
         rar5Header(vints({1, 0x0001, 9, 0x0003, 1}) + locator), false},
        {"RAR 5 volume flags only in the extra area",
         rar5Header(vints({1, 0x0001, 2, 0x0003}) + vints({1})), false},
        {"RAR 5 encrypted headers", rar5Header(vints({4, 0, 0, 0x0001}) + std::string(16, 'k')),
         false},
        {"RAR 5 file header first", rar5Header(vints({2, 0, 0x0003, 1})), false},
        {"RAR 5 later volume, bad CRC", flipped(rar5Later, 8), false},
        {"RAR 5 later volume, damaged volume number", flipped(rar5Later, rar5Later.size() - 1),
         false},
        {"RAR 5 later volume, last byte missing", cut(rar5Later, 1), false},
        {"RAR 5 signature only", kRar5Signature, false},
        {"RAR 5 CRC cut short", cut(rar5Later, rar5Later.size() - 10), false},
        {"RAR 5 size field never ends",
         kRar5Signature + littleEndian(0, 4) + std::string(20, '\x80'), false},
        {"RAR 5 header larger than the bytes read",
         rar5Header(vints({1, 0x0001, kRarHeadBytes, 0x0003, 1}) +
                    std::string(kRarHeadBytes, '\0')),
         false},

        {"RAR 4 single archive", rar4Main(0), false},
        {"RAR 4 first volume, new numbering", rar4Main(0x0111), false},
        {"RAR 4 first volume, old numbering", rar4Main(0x0101), false},
        {"RAR 4 later volume", rar4Later, true},
        {"RAR 4 later volume with encrypted headers and their version byte",
         rar4Header(0x73, 0x0011 | 0x0080 | 0x0200, std::string(1, '\x24')), true},
        {"RAR 4 later volume followed by the rest of the file", rar4Later + std::string(900, 'x'),
         true},
        {"RAR 4 old-style volume", rar4Main(0x0001), false},
        {"RAR 4 new numbering without volume flag", rar4Main(0x0010), false},
        {"RAR 4 later volume, bad CRC", flipped(rar4Later, 7), false},
        {"RAR 4 later volume, damaged reserved byte", flipped(rar4Later, 15), false},
        {"RAR 4 later volume, last byte missing", cut(rar4Later, 1), false},
        {"RAR 4 signature only", kRar4Signature, false},
        {"RAR 4 volume flags on a file header", rar4Header(0x74, 0x0011), false},
        {"RAR 4 header size below the main header's", rar4SizeTwelve(), false},
    };
    for (const Case& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch, and the name tells which row
        // failed.
        EXPECT_EQ(isLaterRarVolume(c.bytes), c.later) << c.name;
    }
}

}  // namespace
}  // namespace wexlo
