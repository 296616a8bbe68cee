/*
 * Finds the RAR sets and the 7-Zip folder through environment variables, and reads a folder tree
 * into a map that tests can compare. Sets and volumes are sorted, because directory iteration has
 * no fixed order.
 */
#include "support/rar_sets.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace wexlo::support {

namespace fs = std::filesystem;

namespace {

// A std::string cannot be built from a null pointer, so an unset variable becomes "", the same as
// one set to nothing.
std::string envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

}  // namespace

std::string rarSetsDir() {
    return envOrEmpty("WEXLO_RAR_SETS");
}

std::vector<RarSet> rarSets() {
    std::vector<RarSet> sets;
    const std::string dir = rarSetsDir();
    // Unset means no sets rather than an error from iterating an empty path.
    if (dir.empty()) return sets;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Loose files beside the set folders are ignored.
        if (!entry.is_directory()) continue;
        RarSet set{entry.path().filename(), {}};
        for (const auto& volume : fs::directory_iterator(entry.path()))
            set.volumes.push_back(volume.path().filename());
        // part1 … part6 and part01 … part10 both sort first volume first.
        std::sort(set.volumes.begin(), set.volumes.end());
        sets.push_back(std::move(set));
    }
    std::sort(sets.begin(), sets.end(),
              [](const RarSet& a, const RarSet& b) { return a.name < b.name; });
    return sets;
}

std::string official7zipDir() {
    return envOrEmpty("WEXLO_OFFICIAL_7ZIP");
}

std::map<std::string, std::string> filesUnder(const std::string& dir,
                                              const std::vector<std::string>& leaveOut) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        // The name is compared at every depth. A folder with such a name is still descended into,
        // since this skips only the entry itself.
        if (std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end()) continue;
        const std::string relative = fs::relative(entry.path(), dir).generic_string();
        // Checked first because is_regular_file follows links and would record the target's bytes
        // instead. Folders match neither branch, so an empty folder leaves no trace in the map.
        if (entry.is_symlink()) {
            files[relative] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[relative] = readTestFile(entry.path());
        }
    }
    return files;
}

}  // namespace wexlo::support
