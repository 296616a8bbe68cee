#include "platform/fs.h"

namespace wexlo {

namespace {

Result<std::string> readUpTo(const std::string& path, size_t maxBytes) {
    std::string data;
    const auto append = [&](std::string_view chunk) { data += chunk; };
    if (Status err = readFileChunks(path, append, maxBytes)) return *err;
    return data;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    return readUpTo(path, std::string::npos);
}

Result<std::string> readFileHead(const std::string& path, size_t maxBytes) {
    return readUpTo(path, maxBytes);
}

Status replaceFileDurably(const std::string& path, std::string_view data) {
    const std::string temp = path + ".tmp";
    Status err = writeFile(temp, data, true);
    if (!err) err = renameDurably(temp, path);
    if (err) removeFileDurably(temp);
    return err;
}

}  // namespace wexlo
