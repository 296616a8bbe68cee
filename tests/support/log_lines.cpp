/*
 * Cuts captured log text at newlines and checks each line for the timestamp prefix.
 */
#include "support/log_lines.h"

#include <regex>

namespace wexlo::support {

std::vector<std::string> logMessages(const std::string& err) {
    // Static, so the pattern is compiled once.
    static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        // A last line without a newline still counts. "a\nb" gives two messages and "a\n" one, but
        // an empty line in between gives a bare "<noprefix>".
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        std::smatch m;
        if (std::regex_search(line, m, prefix)) {
            messages.push_back(line.substr(m.length(0)));
        } else {
            messages.push_back("<noprefix>" + line);
        }
        start = end + 1;
    }
    return messages;
}

}  // namespace wexlo::support
