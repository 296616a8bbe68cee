#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexlo {

// A name that a Chinese Windows wrote in its code page (936), as UTF-8:
// decoded as GB18030, a superset of 936. None when the bytes are not GB18030
// or the system has no table for it. On Windows always none: 7-Zip there
// reads such names in the system's code page itself.
std::optional<std::string> gb18030ToUtf8(std::string_view bytes);

}  // namespace wexlo
