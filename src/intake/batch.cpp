#include "intake/batch.h"

#include <algorithm>

#include "core/text.h"

namespace wexlo {

namespace {

bool isSeparator(char c) {
    // Both, on every host: a backslash taken for one costs a flush at most.
    return c == '/' || c == '\\';
}

char folded(char c) {
    if (isSeparator(c)) return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The path of the name in the folder, as compared: letters folded, every
// separator a slash, none at the end.
std::string comparedPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    while (!path.empty() && isSeparator(path.back()))
        path.pop_back();
    if (!name.empty()) path += '/' + name;
    std::transform(path.begin(), path.end(), path.begin(), folded);
    return path;
}

// The same path, or one lies below the other.
bool meet(const std::string& a, const std::string& b) {
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    if (longer.compare(0, shorter.size(), shorter) != 0) return false;
    return longer.size() == shorter.size() || longer[shorter.size()] == '/';
}

std::vector<std::string> comparedPaths(const FolderNames& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names.names)
        paths.push_back(comparedPath(names.folder, name));
    return paths;
}

}  // namespace

bool readsMeet(const FolderNames& reads, const FolderNames& written) {
    const std::vector<std::string> read = comparedPaths(reads);
    const std::vector<std::string> wrote = comparedPaths(written);
    return std::any_of(read.begin(), read.end(), [&](const std::string& r) {
        return std::any_of(wrote.begin(), wrote.end(),
                           [&](const std::string& w) { return meet(r, w); });
    });
}

}  // namespace wexlo
