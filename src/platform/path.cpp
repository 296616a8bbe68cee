/*
 * Works on path text alone and never asks the system about a file. cleanElements does the
 * splitting for each host's cleanPath and returns views into the caller's text, which must outlive
 * them.
 */
#include "platform/path.h"

#include "core/format.h"

namespace wexlo {

Status checkPathText(const char* op, const std::string& path) {
    if (path.find('\0') == std::string::npos) return std::nullopt;
    Error err = errorf("%s %q: 路径中含有空字符（U+0000）", {op, path});
    err.kind = ErrorKind::Refused;
    return err;
}

std::string_view extension(std::string_view path) {
    // The test runs before the decrement, so the unsigned index stops at 0. "a.b/c" meets the
    // slash first and gives an empty result; ".x" is all extension.
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '.') return path.substr(i);
        if (path[i] == '/' || path[i] == '\\') break;
    }
    return {};
}

std::string withoutTrailingDotsAndSpaces(std::string_view name) {
    const size_t keep = name.find_last_not_of(". ");
    if (keep == std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, keep + 1));
}

std::vector<std::string_view> cleanElements(std::string_view path, bool rooted,
                                            std::string_view separators) {
    std::vector<std::string_view> elements;
    size_t leadingDotDots = 0;  // ".." elements a relative path cannot resolve
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find_first_of(separators, i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view element = path.substr(i, j - i);
        i = j + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            // Only elements past the kept ".." can be popped. Relative "../a/../.." keeps "..",
            // drops "a", then keeps the last "..", leaving "../..".
            if (elements.size() > leadingDotDots) {
                elements.pop_back();
            } else if (!rooted) {
                elements.push_back(element);
                ++leadingDotDots;
            }
            continue;
        }
        elements.push_back(element);
    }
    return elements;
}

}  // namespace wexlo
