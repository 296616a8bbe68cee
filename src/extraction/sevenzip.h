#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "core/error.h"

namespace wexlo {

// Runs "<path> --help" to see that 7-Zip starts and succeeds.
Status verifySevenZip(const std::string& path);

// Lists the archive ("l -ba", never with a password) and applies the listing rule.
Result<bool> hasFolderInArchive(const std::string& sevenZipPath, const std::string& archivePath);

// The extraction's argument vector, without the program.
std::vector<std::string> extractArgs(const std::string& archivePath, const std::string& outputDir,
                                     const Config& cfg);

// Extracts the archive into outputDir, with the password and overwrite mode of cfg.
Status extractWith7z(const std::string& sevenZipPath, const std::string& archivePath,
                     const std::string& outputDir, Config cfg);

}  // namespace wexlo
