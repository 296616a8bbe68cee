#pragma once

// Tables generated from the Unicode Character Database by
// scripts/gen_unicode_tables.py; never edit unicode_tables.cpp by hand.

#include <cstddef>

namespace wexlo::unicode {

struct Mapping {
    char32_t from;
    char32_t to;
};

struct Range {
    char32_t first;
    char32_t last;
};

extern const Mapping kLowerMap[];
extern const size_t kLowerMapSize;

extern const Mapping kFoldMap[];
extern const size_t kFoldMapSize;

// Ranges of the general categories L, M, N, P and S.
extern const Range kGraphicRanges[];
extern const size_t kGraphicRangesSize;

}  // namespace wexlo::unicode
