#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.h"

namespace wexlo {

// Lines of this many bytes or more stop the listing with an error.
constexpr size_t kMaxListingLine = 65536;

// The listing rule: does a bare 7-Zip listing ("l -ba") show an entry inside a
// folder? The error is the line reader's, for an overlong line.
Result<bool> listingHasFolder(std::string_view output);

}  // namespace wexlo
