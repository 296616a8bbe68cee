#include "platform/path.h"

namespace wexlo {

std::string_view extension(std::string_view path) {
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '.') return path.substr(i);
        if (path[i] == '/' || path[i] == '\\') break;
    }
    return {};
}

}  // namespace wexlo
