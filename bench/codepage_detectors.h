#pragma once

// Other ways to tell a code page from bytes, measured beside Wexlo's own
// choice by wexlo_codepage_bench: ICU's charset detection and uchardet, when
// the build finds them (codepage_detectors.cpp), none otherwise
// (codepage_no_detectors.cpp).

#include <functional>
#include <string>
#include <vector>

namespace wexlo::bench {

struct Detector {
    const char* name;
    // The Windows code page it takes the names (fed all at once, one per
    // line) for; 936 when it names none of the candidates, as Wexlo's default.
    std::function<int(const std::vector<std::string>& names)> pick;
};

std::vector<Detector> otherDetectors();

}  // namespace wexlo::bench
