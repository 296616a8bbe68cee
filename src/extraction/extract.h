#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"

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

// Carries one archive through the whole procedure: guard, stability wait,
// layout decision, target folder, skip rule and extraction.
Status extractArchive(const RunContext& ctx, const std::string& archivePath, Config cfg);

}  // namespace wexlo
