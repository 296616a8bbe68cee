#pragma once

// Real RAR volume sets made by WinRAR (scripts/test-tools.sh fetches them)
// and the official 7-Zip's programs, for the tests of real RAR extraction.

#include <map>
#include <string>
#include <vector>

namespace wexlo::support {

// One set: its folder's name and its volumes' file names, first volume first.
struct RarSet {
    std::string name;
    std::vector<std::string> volumes;
};

// The sets under WEXLO_RAR_SETS, one folder each; empty when it is not set.
std::string rarSetsDir();
std::vector<RarSet> rarSets();

// The folder of the official 7-Zip (WEXLO_OFFICIAL_7ZIP): linux/x64/7zz and
// win/x64/7z.exe with 7z.dll; empty when it is not set.
std::string official7zipDir();

// Every file under the folder by its path relative to it ("/"-separated),
// with its bytes; a symbolic link as "-> " and its target. Files whose names
// are in `leaveOut` are left out.
std::map<std::string, std::string> filesUnder(const std::string& dir,
                                              const std::vector<std::string>& leaveOut = {});

}  // namespace wexlo::support
