#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "pass/state.h"
#include "platform/clock.h"
#include "platform/dir_handle.h"

namespace wexlo {

// Replaces every "{yyyymmdd}" with the given (or today's local) date.
std::string replaceDatePlaceholder(std::string_view path, const LocalTime& today);
std::string replaceDatePlaceholder(std::string_view path);

// One pass: finds, de-duplicates and sorts the archives of every scan
// directory and extracts them one at a time.
void scanAndExtract(const RunContext& ctx, Config cfg, ExtractionState& state);

}  // namespace wexlo
