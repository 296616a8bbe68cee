#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace wexlo::bench {

// Archives met for the first time, as in a download folder: small ZIP
// archives, each holding a folder of its own name with a few small files,
// extracted by the official 7-Zip.
struct FreshFixture {
    std::string root;
    std::string sevenZip;               // the official 7zz
    std::vector<std::string> archives;  // sorted as a pass orders them
    std::vector<std::string> inner;     // the folder each one extracts to
    int repetitions = 5;
};

// The official 7zz under WEXLO_OFFICIAL_7ZIP, or why there is none.
Result<std::string> officialSevenZip();

// Makes the archives under workDir with `sevenZip`, then checks that a pass
// and the reference loop both extract every one of them.
Status makeFreshFixture(const std::string& workDir, const std::string& sevenZip, FreshFixture& fx);

// fresh/pass  one pass of scanAndExtract over the archives, nothing of them
//             extracted yet, every listing run again
// fresh/7zz   the same "l -ba" and "x -o<folder> -y -aos" runs of 7zz, one
//             archive after the other, spawned as the benchmarks spawn
// fresh/7zz+flushes  the same runs, each extraction framed by the product's
//             two flushes: what the one way in costs beyond them is its own
void registerFreshBenchmarks(const FreshFixture& fx);

}  // namespace wexlo::bench
