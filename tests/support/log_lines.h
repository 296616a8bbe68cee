#pragma once

#include <string>
#include <vector>

namespace wexlo::support {

// The messages of the log lines in `err`, without their date and time. A line
// without the "YYYY/MM/DD HH:MM:SS " prefix is kept whole, marked "<noprefix>".
std::vector<std::string> logMessages(const std::string& err);

}  // namespace wexlo::support
