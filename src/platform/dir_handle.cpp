/*
 * Reaches a folder below a held one by comparing absolute paths as text, then opening what remains
 * one element at a time.
 */
#include "platform/dir_handle.h"

#include <algorithm>

#include "platform/path.h"

namespace wexlo {

Result<DirHandle> openDirBelow(const DirHandle& root, const std::string& path) {
    const Result<std::string> from = absolutePath(root.path());
    const Result<std::string> to = absolutePath(path);
    if (!from.ok()) return *from.err;
    if (!to.ok()) return *to.err;
    std::string_view rest = to.value;
    // With root /a/b, both /a/b and /a/b/c pass, but /a/bc fails: the character after the prefix
    // is no separator.
    const bool below = rest.starts_with(from.value) &&
                       (rest.size() == from.value.size() || from.value.ends_with(kPathSeparator) ||
                        rest[from.value.size()] == kPathSeparator);
    if (!below) return makeError(path + ": 不在 " + root.path() + " 之下", ErrorKind::Refused);
    rest.remove_prefix(from.value.size());
    // A duplicate leaves root itself open, and is the result when no element remains.
    Result<DirHandle> at = duplicateDir(root);
    while (at.ok() && !rest.empty()) {
        if (rest.front() == kPathSeparator) {
            rest.remove_prefix(1);
            continue;
        }
        // The last element has no separator after it: find gives npos, which min cuts to the
        // length.
        const size_t end = std::min(rest.find(kPathSeparator), rest.size());
        Result<DirHandle> next = openDirAcross(at.value, std::string(rest.substr(0, end)));
        rest.remove_prefix(end);
        at = std::move(next);
    }
    if (at.ok()) at.value.renamedTo(path);
    return at;
}

}  // namespace wexlo
