#pragma once

#include <cstddef>
#include <functional>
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
// is it listed again with each password in turn on 7-Zip's standard input
// (passwordLine), until
// one lists it: an archive whose names are encrypted cannot be listed
// without. A failure other than a wrong password ends the tries. The error is
// that of the first listing; the listing names the password that worked.
// Names in code page 936 are read as a Chinese Windows reads them
// (legacyNameConversion). On Windows, when the listing failed or a name in it
// shows "?" or "_", which may stand for a character the console's code page
// lacks, the same is done with "-sccUTF-8" after "-ba", and that listing is
// read instead when it succeeds; when it fails, the entries stay unknown.
// The archive is named to 7-Zip in its verbatim form (verbatimPath).
Result<ArchiveListing> listArchiveEntries(const std::string& sevenZipPath,
                                          const std::string& archivePath,
                                          const std::vector<std::string>& passwords);

// When a bare listing (`listed`, as UTF-8) shows a name that is not UTF-8 and
// the archive is a ZIP archive: its names as a Chinese Windows reads them,
// from a detailed listing with each entry's flags ("l -slt -ba", with the
// password on standard input when the bare listing needed it). Nothing converted
// otherwise, and when that listing fails.
NameConversion legacyNameConversion(const std::string& sevenZipPath, const std::string& archivePath,
                                    std::string_view listed, const std::string& password);

// What a bare listing (`output` as 7-Zip wrote it, `text` the same as UTF-8
// when it converts) shows, with the conversion's names in place of the
// listed ones: the listing rule, the entries and the converted names.
// `leadBytes` are those of the code page `output` is written in.
Result<ArchiveListing> readListing(const std::string& output,
                                   const std::optional<std::string>& text,
                                   const NameConversion& conversion,
                                   const LeadBytes& leadBytes = childOutputLeadBytes());

// The listing rule's answer of the same listing.
Result<bool> hasFolderInArchive(const std::string& sevenZipPath, const std::string& archivePath,
                                const std::vector<std::string>& passwords = {});

// The password as 7-Zip reads it from its standard input: one line, in the
// code page it reads there, UTF-8 when `utf8` ("-sccUTF-8"). ErrorKind::Refused
// for a password a line cannot carry (NUL, line feed, carriage return) or the
// code page lacks a character of; the message never holds the password.
Result<std::string> passwordLine(const std::string& password, bool utf8 = false);

// The extraction's argument vector, without the program. `zoneMark` asks
// 7-Zip to give every extracted file the archive's mark of where it came
// from ("-snz"); the password never is an argument.
std::vector<std::string> extractArgs(const std::string& archivePath, const std::string& outputDir,
                                     bool overwrite, bool zoneMark);

// Extracts the archive into outputDir with one password ("" for none), which
// 7-Zip reads from its standard input. A failure that 7-Zip puts down to the
// password is ErrorKind::WrongPassword; an argument or a password the system
// could not pass on, so that 7-Zip never ran, ErrorKind::Refused.
Status extractWith7z(const std::string& sevenZipPath, const std::string& archivePath,
                     const std::string& outputDir, const std::string& password, bool overwrite,
                     bool zoneMark = false);

// Whether the output of a failed 7-Zip run says that the password was wrong:
// rejected, or encrypted data or headers that fail their check after
// decryption ("Wrong password", "... in encrypted file. Wrong password?",
// "Cannot open encrypted archive. Wrong password?").
bool saysWrongPassword(std::string_view output);

// The indexes of `count` passwords in the order they are tried: `preferred`
// (the one that worked last time) first, then the others in list order.
std::vector<size_t> passwordOrder(size_t count, std::optional<size_t> preferred);

// Calls `attempt` with each password in passwordOrder until one succeeds, and
// gives its index; without passwords, one call with "" and no index. Only a
// wrong password (ErrorKind::WrongPassword) or one the system could not pass
// on (ErrorKind::Refused) moves on to the next: any other failure ends the
// tries at once. On failure the error is the last attempt's.
Result<std::optional<size_t>> tryPasswords(
    const std::vector<std::string>& passwords, std::optional<size_t> preferred,
    const std::function<Status(const std::string& password)>& attempt);

}  // namespace wexlo
