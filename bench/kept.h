#pragma once

#include <string>

namespace wexlo::bench {

// The memory the kept listings take: 1,000 archives of 1,000 entries each,
// read from bare listings and kept as a pass keeps them. Run before any other
// fixture, so that the process's peak is this one's. Returns the summary line.
std::string measureKeptListings();

}  // namespace wexlo::bench
