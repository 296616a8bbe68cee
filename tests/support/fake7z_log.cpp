#include "support/fake7z_log.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wexlo::testing {

std::vector<ArgVector> readFake7zLog(const std::string& logPath) {
    std::ifstream in(logPath, std::ios::binary);
    const std::string data(std::istreambuf_iterator<char>(in), {});
    std::vector<ArgVector> runs;
    size_t pos = 0;
    auto readNumber = [&](char end) {
        const size_t stop = data.find(end, pos);
        if (stop == std::string::npos) throw std::runtime_error("truncated fake 7-Zip log");
        const size_t n = std::stoul(data.substr(pos, stop - pos));
        pos = stop + 1;
        return n;
    };
    while (pos < data.size()) {
        const size_t argc = readNumber('\n');
        ArgVector args;
        for (size_t i = 0; i < argc; ++i) {
            const size_t len = readNumber(':');
            args.push_back(data.substr(pos, len));
            pos += len + 1;  // the value and its line feed
        }
        runs.push_back(std::move(args));
    }
    return runs;
}

}  // namespace wexlo::testing
