#include <unistd.h>

#include <vector>

#include "platform/errno_posix.h"
#include "platform/path.h"

namespace wexlo {

const char kPathSeparator = '/';

bool isAbsolutePath(std::string_view path) {
    return !path.empty() && path[0] == '/';
}

std::string cleanPath(std::string_view path) {
    const bool rooted = isAbsolutePath(path);
    const std::vector<std::string_view> elements = cleanElements(path, rooted, "/");
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < elements.size(); ++k) {
        // A rooted path already starts with its slash, so the first element adds none.
        if (k > 0) out += '/';
        out += elements[k];
    }
    return out.empty() ? "." : out;
}

Result<std::string> currentDir() {
    std::string buffer(256, '\0');
    // ERANGE means the buffer is too small, so it doubles, 256 to 512 and on; any other error ends
    // the loop.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return makeError(std::string("getwd: ") + std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

Result<std::string> absolutePath(std::string_view path) {
    if (isAbsolutePath(path)) return cleanPath(path);
    Result<std::string> cwd = currentDir();
    if (!cwd.ok()) return cwd;
    return joinPath(cwd.value, path);
}

std::string baseName(std::string_view path) {
    // Stopping at one character keeps "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty()) return ".";
    if (path == "/") return "/";
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dirName(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // The slash stays in, so "/a" gives "/" and not "."; "a/b/" gives "a/b".
    return cleanPath(path.substr(0, slash + 1));
}

std::string verbatimPath(const std::string& path) {
    return path;
}

std::string newFolderName(std::string_view name) {
    return std::string(name);
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
    if (b.empty()) return cleanPath(a);
    // A leading slash in b does not restart the path: "/a" and "/b" give "/a/b".
    std::string joined(a);
    joined += '/';
    joined += b;
    return cleanPath(joined);
}

}  // namespace wexlo
