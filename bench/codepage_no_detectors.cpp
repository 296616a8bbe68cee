/*
 * Supplies an empty detector list, so a loop over it does nothing.
 */
#include "codepage_detectors.h"

namespace wexlo::bench {

std::vector<Detector> otherDetectors() {
    return {};
}

}  // namespace wexlo::bench
