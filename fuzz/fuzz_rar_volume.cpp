// File heads -> isLaterRarVolume, checked against what every answer must
// satisfy: a yes needs a RAR signature, looks at no byte beyond kRarHeadBytes,
// stays a yes when more bytes follow, and never survives a damaged signature
// or CRC field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sevenzip/rar_volume.h"
#include "support/rar_headers.h"

namespace {

using wexlo::isLaterRarVolume;
using wexlo::kRarHeadBytes;

// On a buffer of exactly the given length, so that the sanitizer sees any
// read past its end.
bool laterVolume(std::string_view bytes) {
    const std::vector<char> exact(bytes.begin(), bytes.end());
    return isLaterRarVolume(std::string_view(exact.data(), exact.size()));
}

// A first byte of 1 or 2 makes the rest of the input the body of a RAR 5 or
// RAR 4 header, completed with size and CRC: random bytes almost never carry
// a right CRC, and the fields behind its check want exploring too.
std::string completed(std::string_view input) {
    if (input.empty() || (input[0] != 1 && input[0] != 2)) return std::string(input);
    std::string body(input.substr(1));
    if (input[0] == 1) return wexlo::support::rar5Header(body);
    if (body.size() >= 5) {
        const std::string size = wexlo::support::littleEndian(body.size() + 2, 2);
        body.replace(3, 2, size);
    }
    return wexlo::support::kRar4Signature +
           wexlo::support::littleEndian(wexlo::crc32(body) & 0xFFFF, 2) + body;
}

void check(std::string_view bytes) {
    const bool later = laterVolume(bytes);
    if (later != laterVolume(bytes.substr(0, kRarHeadBytes))) std::abort();
    if (!later) return;
    const bool rar5 = bytes.starts_with(wexlo::support::kRar5Signature);
    if (!rar5 && !bytes.starts_with(wexlo::support::kRar4Signature)) std::abort();
    // Once a prefix holds the whole header, every longer one says yes too.
    bool before = false;
    for (size_t n = 0; n <= bytes.size() && n <= kRarHeadBytes; ++n) {
        const bool now = laterVolume(bytes.substr(0, n));
        if (before && !now) std::abort();
        before = now;
    }
    if (!laterVolume(std::string(bytes) + std::string(64, '\xFF'))) std::abort();
    // Signature and stored CRC: every bit of them counts.
    const size_t guarded = rar5 ? 12 : 9;
    for (size_t bit = 0; bit < guarded * 8; ++bit) {
        std::string damaged(bytes);
        damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
        if (laterVolume(damaged)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    if (size > 0 && (data[0] == 1 || data[0] == 2)) check(completed(input));
    return 0;
}
