#pragma once

#include <cstddef>
#include <string_view>

namespace wexlo {

// How much of a file's start isLaterRarVolume looks at: the signature and the
// main header of any RAR archive written in practice.
constexpr size_t kRarHeadBytes = 512;

// True when the first kRarHeadBytes bytes hold the intact main header of a
// later volume of a RAR set (RAR 1.5 to 5). 7-Zip reads such a volume through
// the set's first one and cannot open it on its own. Everything else is false:
// other formats, first volumes and single archives, short or damaged headers,
// old-style sets that do not mark their first volume, and RAR 5 archives whose
// headers are encrypted.
bool isLaterRarVolume(std::string_view head);

}  // namespace wexlo
