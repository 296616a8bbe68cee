#include <algorithm>
#include <vector>

#include "platform/path.h"
#include "platform/util_win32.h"

namespace wexlo {

const char kPathSeparator = '\\';

namespace {

bool isSlash(char c) {
    return c == '\\' || c == '/';
}

std::string fromSlash(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The prefix as a whole path element, ignoring ASCII case and slash direction.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
    if (path.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const bool same =
            isSlash(prefix[i]) ? isSlash(path[i]) : lowerAscii(path[i]) == lowerAscii(prefix[i]);
        if (!same) return false;
    }
    return path.size() == prefix.size() || isSlash(path[prefix.size()]);
}

// Length of the UNC volume "\\host\share" whose host starts at `start`.
size_t uncLength(std::string_view path, size_t start) {
    int slashes = 0;
    for (size_t i = start; i < path.size(); ++i) {
        if (isSlash(path[i]) && ++slashes == 2) return i;
    }
    return path.size();
}

// The volume at the start of the path: "C:", "\\host\share", "\\?\C:",
// "\\?\UNC\host\share"; empty when there is none.
size_t volumeLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return 2;
    if (path.empty() || !isSlash(path[0])) return 0;
    if (hasPrefixFold(path, R"(\\.\UNC)") || hasPrefixFold(path, R"(\\?\UNC)") ||
        hasPrefixFold(path, R"(\??\UNC)")) {
        return uncLength(path, 8);
    }
    if (hasPrefixFold(path, R"(\\.)") || hasPrefixFold(path, R"(\\?)") ||
        hasPrefixFold(path, R"(\??)")) {
        // A device path: the element after the prefix belongs to the volume.
        if (path.size() == 3) return 3;
        size_t i = 4;
        while (i < path.size() && !isSlash(path[i]))
            ++i;
        return i;
    }
    if (path.size() >= 2 && isSlash(path[1])) return uncLength(path, 2);
    return 0;
}

}  // namespace

bool isAbsolutePath(std::string_view path) {
    const size_t volume = volumeLength(path);
    if (volume == 0) return false;
    if (isSlash(path[0]) && isSlash(path[1])) return true;  // UNC and device paths
    return volume < path.size() && isSlash(path[volume]);
}

std::string cleanPath(std::string_view path) {
    const size_t volumeLen = volumeLength(path);
    const std::string volume = fromSlash(path.substr(0, volumeLen));
    path.remove_prefix(volumeLen);
    if (path.empty()) {
        // "\\host\share" stays as it is; "C:" means the current directory of drive C.
        if (volumeLen > 1 && isSlash(volume[0]) && isSlash(volume[1])) return volume;
        return volume + ".";
    }
    const bool rooted = isSlash(path[0]);
    const std::vector<std::string_view> elements = cleanElements(path, rooted, "\\/");
    std::string out = volume;
    if (rooted) out += '\\';
    // "a\..\c:d" must not turn into the drive-relative "c:d".
    if (volumeLen == 0 && !rooted && !elements.empty() && elements.front().data() != path.data() &&
        elements.front().find(':') != std::string_view::npos) {
        out += ".\\";
    }
    for (size_t k = 0; k < elements.size(); ++k) {
        if (k > 0) out += '\\';
        out += elements[k];
    }
    if (out.size() == volume.size()) out += '.';
    return out;
}

Result<std::string> currentDir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(buffer.size(), buffer.data());
        if (n == 0) return win32::winError("GetCurrentDirectory", "");
        if (n < buffer.size()) {
            buffer.resize(n);
            return win32::narrow(buffer);
        }
        buffer.resize(n);
    }
}

Result<std::string> absolutePath(std::string_view path) {
    if (isAbsolutePath(path)) return cleanPath(path);
    const size_t volumeLen = volumeLength(path);
    std::string base;
    if (volumeLen == 2) {
        // "C:x": relative to the current directory of drive C, which only
        // the system knows.
        const std::wstring drive = win32::widen(path.substr(0, 2));
        wchar_t buffer[MAX_PATH];
        const DWORD n = GetFullPathNameW(drive.c_str(), MAX_PATH, buffer, nullptr);
        if (n == 0 || n >= MAX_PATH) return win32::winError("GetFullPathName", std::string(path));
        base = win32::narrow(std::wstring_view(buffer, n));
        path.remove_prefix(2);
    } else {
        Result<std::string> cwd = currentDir();
        if (!cwd.ok()) return cwd;
        base = cwd.value;
        if (!path.empty() && isSlash(path[0])) {
            // "\x": rooted on the current directory's volume.
            base = base.substr(0, volumeLength(base)) + "\\";
        }
    }
    return joinPath(base, path);
}

std::string baseName(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && isSlash(path.back()))
        path.remove_suffix(1);
    path.remove_prefix(volumeLength(path));
    size_t i = path.size();
    while (i > 0 && !isSlash(path[i - 1]))
        --i;
    path.remove_prefix(i);
    return path.empty() ? "\\" : std::string(path);
}

std::string dirName(std::string_view path) {
    const size_t volumeLen = volumeLength(path);
    size_t i = path.size();
    while (i > volumeLen && !isSlash(path[i - 1]))
        --i;
    const std::string volume = fromSlash(path.substr(0, volumeLen));
    const std::string dir = cleanPath(path.substr(volumeLen, i - volumeLen));
    if (dir == "." && volumeLen > 2) return volume;  // a UNC volume
    return volume + dir;
}

std::string verbatimPath(const std::string& path) {
    // "\\?\", "\\.\" or "\??\": the system takes what follows as written.
    const auto verbatim = [](std::string_view p) {
        return p.starts_with(R"(\\?\)") || p.starts_with(R"(\\.\)") || p.starts_with(R"(\??\)");
    };
    // The system would read "" as the current directory; it stays "" and fails.
    if (path.empty() || verbatim(path)) return path;
    Result<std::string> full = absolutePath(path);
    if (!full.ok()) return path;
    if (verbatim(full.value)) return std::move(full.value);
    // \\server\share\x becomes \\?\UNC\server\share\x.
    if (full.value[0] == '\\') return R"(\\?\UNC)" + full.value.substr(1);
    return R"(\\?\)" + full.value;
}

std::string newFolderName(std::string_view name) {
    return withoutTrailingDotsAndSpaces(name);
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string joined(a);
    if (isSlash(joined.back())) {
        // No "\\" from two plain elements: that would start a UNC path.
        while (!b.empty() && isSlash(b.front()))
            b.remove_prefix(1);
    } else if (joined.back() != ':') {
        // After a bare drive the next element stays relative to that drive.
        joined += '\\';
    }
    joined += b;
    return cleanPath(joined);
}

}  // namespace wexlo
