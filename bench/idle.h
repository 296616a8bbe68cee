#pragma once

#include <functional>
#include <string>

#include "core/error.h"

namespace wexlo::bench {

struct IdleFigures {
    double firstPassSeconds = 0;  // from the start of the process to the ticker's start line
    double peakRssMB = 0;         // VmHWM once the first pass has ended, in 10^6 bytes
    double idleTicksMs = 0;       // utime + stime over the wait, in clock ticks as milliseconds
    double idleCpuMs = 0;         // the process's CPU clock over the wait, nanosecond resolution
    double tickMs = 0;            // resolution of utime and stime
    double startCpuMs = 0;        // the same clock up to the wait: start-up and first pass
    long archivesFound = 0;       // from the pass's count line
};

// Runs the wexlo binary in `workDir` on a configuration that scans `treeRoot`
// with the given 7-Zip stand-in and no stability wait, lets its first pass
// end, then measures `idleSeconds` of waiting for the next one and stops it
// with SIGINT. The interval is long enough that no pass falls in the wait.
// `meanwhile` runs on another thread during the wait: only the waiting
// process's own CPU time is measured.
Result<IdleFigures> measureIdle(const std::string& wexlo, const std::string& fake7z,
                                const std::string& workDir, const std::string& treeRoot,
                                int idleSeconds, const std::function<void()>& meanwhile);

}  // namespace wexlo::bench
