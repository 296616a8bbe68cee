#pragma once

#include <string>
#include <vector>

namespace wexlo::testing {

using ArgVector = std::vector<std::string>;

// The argument vectors (program name excluded) that the fake 7-Zip recorded in
// its FAKE7Z_LOG file, one per run, in run order.
std::vector<ArgVector> readFake7zLog(const std::string& logPath);

}  // namespace wexlo::testing
