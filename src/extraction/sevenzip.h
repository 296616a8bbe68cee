#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "extraction/entries.h"
#include "extraction/legacy_names.h"
#include "extraction/listing.h"

namespace wexlo {

// Runs "<path> --help" to see that 7-Zip starts and succeeds; the value is
// its help text, which names its version.
Result<std::string> verifySevenZip(const std::string& path);

// Lists the archive ("l -ba") and reads the listing: the listing rule, and the
// entries with the places 7-Zip writes them to. Only when that listing fails
// and there is a password is it listed once more with it ("l -ba
// -p<password>"): an archive whose names are encrypted cannot be listed
// without. The error is that of the first listing. Names in code page 936
// are read as a Chinese Windows reads them (legacyNameConversion).
Result<ArchiveListing> listArchiveEntries(const std::string& sevenZipPath,
                                          const std::string& archivePath,
                                          const std::string& password);

// When a bare listing (`listed`, as UTF-8) shows a name that is not UTF-8 and
// the archive is a ZIP archive: its names as a Chinese Windows reads them,
// from a detailed listing with each entry's flags ("l -slt -ba", with
// "-p<password>" when the bare listing needed it). Nothing converted
// otherwise, and when that listing fails.
NameConversion legacyNameConversion(const std::string& sevenZipPath, const std::string& archivePath,
                                    std::string_view listed, const std::string& password);

// What a bare listing (`output` as 7-Zip wrote it, `text` the same as UTF-8
// when it converts) shows, with the conversion's names in place of the
// listed ones: the listing rule, the entries and the converted names.
Result<ArchiveListing> readListing(const std::string& output,
                                   const std::optional<std::string>& text,
                                   const NameConversion& conversion);

// The listing rule's answer of the same listing.
Result<bool> hasFolderInArchive(const std::string& sevenZipPath, const std::string& archivePath,
                                const std::string& password = "");

// The files of the archive with their sizes and CRCs ("l -slt -ba", names in
// UTF-8). The password goes along only when there is one: an archive whose
// names are encrypted cannot be listed without it.
Result<std::vector<ListedFile>> listArchiveFiles(const std::string& sevenZipPath,
                                                 const std::string& archivePath,
                                                 const std::string& password);

// The extraction's argument vector, without the program.
std::vector<std::string> extractArgs(const std::string& archivePath, const std::string& outputDir,
                                     const Config& cfg);

// Extracts the archive into outputDir, with the password and overwrite mode of cfg.
Status extractWith7z(const std::string& sevenZipPath, const std::string& archivePath,
                     const std::string& outputDir, Config cfg);

}  // namespace wexlo
