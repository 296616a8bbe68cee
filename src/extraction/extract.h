#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "platform/fs.h"

namespace wexlo {

// The archives whose procedure is running, so that one archive is never
// processed twice at once.
class ArchiveSet {
  public:
    // True when the path is already there; otherwise inserts it and returns false.
    bool containsElseInsert(const std::string& path);
    void remove(const std::string& path);

  private:
    std::mutex mutex_;
    std::set<std::string> paths_;
};

extern ArchiveSet processingArchives;

// True when the file's size and modification time are unchanged after
// waiting stableSeconds. The wait is not interrupted by cancellation.
bool isFileStable(const std::string& path, int64_t stableSeconds);

// An archive's stamp as a pass first read it, and when.
struct FirstReading {
    FileStamp stamp;
    std::chrono::steady_clock::time_point at;
};

// Reads the stamp now; none when the file cannot be read.
std::optional<FirstReading> takeFirstReading(const std::string& path);

// How much longer the stability wait lasts when the first reading was taken
// `elapsed` ago. The whole wait is stableSeconds counted in signed 64-bit
// nanoseconds with wrap-around; a wrapped count of zero or less is no wait.
// Zero when nothing is left.
std::chrono::nanoseconds stabilityWaitLeft(int64_t stableSeconds, std::chrono::nanoseconds elapsed);

// A new target folder is filled under a temporary name beside it, which
// starts with this prefix; a pass never walks into such a folder.
constexpr std::string_view kPartialFolderPrefix = ".wexlo-partial-";
bool isPartialFolderName(std::string_view name);
// A new, unique temporary name for the folder of the archive with this name.
std::string partialFolderName(std::string_view archiveName);

// How far a file system's clock for new files may lag the wall clock: one
// tick of the system's coarse clock (up to 15.6 ms on Windows).
constexpr std::chrono::milliseconds kFileClockTick{20};

// Carries one archive through the whole procedure: guard, stability wait,
// layout decision, target folder, skip rule and extraction. With a first
// reading, the stability wait ends once that reading is old enough; without
// one it starts with a reading of its own.
Status extractArchive(const RunContext& ctx, const std::string& archivePath, Config cfg,
                      const std::optional<FirstReading>& first = std::nullopt);

}  // namespace wexlo
