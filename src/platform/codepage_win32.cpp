#include "platform/codepage.h"

namespace wexlo {

// 7-Zip on Windows reads names without the UTF-8 flag in the system's code
// page: there is nothing left to convert.
std::optional<std::string> gb18030ToUtf8(std::string_view) {
    return std::nullopt;
}

}  // namespace wexlo
