#pragma once

#include <string>

#include "core/error.h"
#include "measure.h"

namespace wexlo::bench {

// How an extraction's flush weighs where it costs most, each against the
// same 7-Zip runs with the least flush that makes them durable:
//   download/pass    one small archive while another process writes 3 GB
//                    into the same file system without a flush
//   download/7zz+fsync  "l -ba", "x", then fsync of only the files it wrote,
//                    beside the same writer
//   many7z, manyzip  a solid 7z of 20,000 small files and a ZIP of 50,000,
//                    a first pass against "x" + "sync -f" of that file system
//   large            one archive of 2 GB against "x" + "sync -f"
struct FlushFixture {
    std::string workDir;
    std::string sevenZip;
    int repetitions = 3;
};

Status makeFlushFixture(const std::string& workDir, const std::string& sevenZip, FlushFixture& fx);
void registerFlushBenchmarks(const FlushFixture& fx);
// Prints every ratio with its target; returns whether all are met.
bool printFlushSummary(const Medians& medians);

}  // namespace wexlo::bench
