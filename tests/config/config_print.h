#pragma once

// Readable failure output for Config in every config test file (all of them
// must see the same printer).

#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"

namespace wexlo {

inline void PrintTo(const Config& c, std::ostream* os) {
    auto list = [&](const std::vector<std::string>& l) {
        *os << "[";
        for (const std::string& s : l)
            *os << "\"" << s << "\" ";
        *os << "]";
    };
    *os << "{ScanDirs ";
    list(c.ScanDirs);
    *os << " FileTypes ";
    list(c.FileTypes);
    *os << " Interval " << c.Interval << " Overwrite " << c.Overwrite << " Password ";
    list(c.Password);
    *os << " SevenZipPath \"" << c.SevenZipPath << "\" SkipIfExist " << c.SkipIfExist
        << " FileStableSeconds " << c.FileStableSeconds << "}";
}

}  // namespace wexlo
