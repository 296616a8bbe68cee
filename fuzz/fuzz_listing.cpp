// 7-Zip listing bytes -> the listing rule of the listing read once, checked
// against the plain reading of the rule in tests/support.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sevenzip/listing.h"
#include "support/listing_reference.h"

namespace {

void compare(std::string_view output) {
    const wexlo::Result<bool> result = wexlo::listingHasFolder(wexlo::readBareListing(output));
    using wexlo::support::ReferenceListing;
    const ReferenceListing got = !result.ok()   ? ReferenceListing::TooLong
                                 : result.value ? ReferenceListing::Folder
                                                : ReferenceListing::Flat;
    if (got == ReferenceListing::TooLong && (result.value || result.err->message.empty())) {
        std::abort();
    }
    if (got != wexlo::support::referenceListing(output)) std::abort();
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
