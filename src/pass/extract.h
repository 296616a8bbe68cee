#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "pass/state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/host.h"

namespace wexlo {

class DirHandle;

// An archive's stamp as a pass first read it, and when.
struct FirstReading {
    FileStamp stamp;
    Clock::TimePoint at;
};

// Reads the stamp now, by the host's clock; none when the file cannot be read.
std::optional<FirstReading> takeFirstReading(const Host& host, const std::string& path);

// How much longer the stability wait lasts when the first reading was taken
// `elapsed` ago. The whole wait is stableSeconds counted in signed 64-bit
// nanoseconds with wrap-around; a wrapped count of zero or less is no wait.
// Zero when nothing is left.
std::chrono::nanoseconds stabilityWaitLeft(int64_t stableSeconds, std::chrono::nanoseconds elapsed);

// Carries one archive through the whole procedure: guard, stability wait,
// layout decision, target folder, skip rule and extraction. With a first
// reading, the stability wait ends once that reading is old enough; without
// one it starts with a reading of its own. With `scanFolder`, the held scan
// folder the archive was found in, the archive's folder is opened from there
// down, one element at a time and through no link; without it, by its path.
Status extractArchive(const RunContext& ctx, const std::string& archivePath, Config cfg,
                      ExtractionState& state,
                      const std::optional<FirstReading>& first = std::nullopt,
                      const DirHandle* scanFolder = nullptr);

// The same procedure within a pass: a successful extraction joins the
// state's batch instead of being moved in at once, and its success or
// failure is logged in its place when the batch is completed. The batch is
// completed first where this archive's decision could see a member's move,
// before a stability wait with time left, before 7-Zip runs on an archive
// whose size is unknown or large, and once the batch is full or its first
// member has waited about a second.
Status extractArchiveInBatch(const RunContext& ctx, const std::string& archivePath, Config cfg,
                             ExtractionState& state,
                             const std::optional<FirstReading>& first = std::nullopt,
                             const DirHandle* scanFolder = nullptr);

// Flushes the file systems of the batch's members once, moves each member
// in, in archive order, and logs its line where it belongs; then writes the
// records without them. Lines logged meanwhile follow, held until now.
void completeBatch(const Config& cfg, ExtractionState& state);

// The line for an archive whose procedure failed: its path and the error.
extern const char* const kArchiveFailed;

}  // namespace wexlo
