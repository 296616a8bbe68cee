#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "pass/state.h"
#include "platform/disk.h"
#include "platform/host.h"
#include "platform/path.h"
#include "platform/process.h"

namespace wexlo::bench {

// What the passes of one benchmark run remember between them, as one
// process would.
inline ExtractionState& benchState() {
    static SteadyClock clock;
    // Wexlo's own files where the program keeps them: the working directory.
    static Host host{realDisk(), realPrograms(), clock, openDir(absolutePath(".").value).value};
    static ExtractionState state(host);
    return state;
}

// The archive types of every fixture.
extern const std::vector<std::string> kArchiveTypes;

// A pass over `root` with the benchmarks' tiny fake 7-Zip and the skip rule.
Config passConfig(const std::string& root, int64_t stableSeconds);

// A generated tree: `topDirs` folders under the root, each holding
// `subDirsPerTop` folders; each of these folders (top and sub alike) holds
// `filesPerDir` files. One file in a hundred is an archive.
struct TreeShape {
    int topDirs = 0;
    int subDirsPerTop = 0;
    int filesPerDir = 0;
    // A folder named after each archive beside it, so a pass skips every one.
    bool withTargets = false;
};

struct TreeCounts {
    long files = 0;  // archives included
    long dirs = 0;   // target folders included, the root not
    long archives = 0;
};

// Archives end in .zip or .rar in mixed letter case; the other files carry
// other extensions, some of them close to an archive's (".zipx", ".rar.part").
Result<TreeCounts> makeTree(const std::string& root, const TreeShape& shape);

// `count` archives in folders of a hundred, each beside its target folder.
// Returns the archives' paths, sorted byte-wise as a pass orders them.
Result<std::vector<std::string>> makeSkippedArchives(const std::string& root, int count);

// `count` archives named "inner-NNNN.zip" in folders of a hundred; the fake
// 7-Zip lists each as holding its folder "inner-NNNN" with "readme.txt" in it,
// and both are there beside it, as an earlier extraction left them.
Result<std::vector<std::string>> makeExtractedInnerArchives(const std::string& root, int count);

// A bare 7-Zip listing ("l -ba") of `lines` entries that all lie at the top
// level, so the listing rule has to read every line. With `spacedFolders`
// the lines are not in the listing's columns, and every entry lies in a
// folder whose name has a space, and its own name has one too: every line
// then takes the rule's slow path (the columns tried, then the parts) and
// still shows no folder.
std::string makeListing(size_t lines, bool spacedFolders);

}  // namespace wexlo::bench
