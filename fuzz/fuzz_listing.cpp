// 7-Zip listing bytes -> listingHasFolder, checked against a plain reading of
// the rule built on the general UTF-8 splitter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "extraction/listing.h"

namespace {

// 0 false, 1 true, 2 overlong line.
int referenceRule(std::string_view output) {
    while (!output.empty()) {
        const size_t lf = output.find('\n');
        std::string_view line = output.substr(0, lf);
        output.remove_prefix(lf == std::string_view::npos ? output.size() : lf + 1);
        if (line.size() >= wexlo::kMaxListingLine) return 2;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.front() == 'D') return 1;
        const std::vector<std::string_view> parts = wexlo::splitFields(line);
        if (parts.size() < 4) continue;
        if (parts.back().find_first_of("/\\") != std::string_view::npos) return 1;
    }
    return 0;
}

void compare(std::string_view output) {
    const wexlo::Result<bool> result = wexlo::listingHasFolder(output);
    const int got = result.ok() ? (result.value ? 1 : 0) : 2;
    if (got == 2 && (result.value || result.err->message.empty())) std::abort();
    if (got != referenceRule(output)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    compare(input);
    // Inputs short enough to mutate quickly never reach the line limit. Those
    // that start with 0xFF go again behind a run that ends 8 bytes before it
    // (the long run is slow to check, so only a few inputs pay for it).
    if (size >= 2 && data[0] == 0xFF) {
        std::string padded(wexlo::kMaxListingLine - 8, static_cast<char>(data[1]));
        padded.append(input.substr(2));
        compare(padded);
    }
    return 0;
}
