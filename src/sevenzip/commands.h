#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "platform/dir_handle.h"
#include "platform/disk.h"
#include "platform/process.h"
#include "sevenzip/entries.h"
#include "sevenzip/legacy_names.h"
#include "sevenzip/listing.h"

namespace wexlo {

// Every 7-Zip run goes through the ProgramRunner it is given, and an
// archive's first bytes are read through the Disk it is given.

// Runs "<path> --help" to see that 7-Zip starts and succeeds; the value is
// its help text, which names its version.
Result<std::string> verifySevenZip(ProgramRunner& programs, const std::string& path);

// Lists the archive ("l -ba") and reads the listing: the listing rule, and the
// entries with the places 7-Zip writes them to. Only when that listing fails
// is it listed again with each password in turn on 7-Zip's standard input
// (passwordLine), until
// one lists it: an archive whose names are encrypted cannot be listed
// without. A failure other than a wrong password ends the tries. The error is
// that of the first listing; the listing names the password that worked.
// Names in a code page are read as the Windows that wrote them reads them
// (legacyNames); on Windows a ZIP whose code page is not the OEM one is
// listed in its own (listInCodePage), and that listing is read when it
// succeeds. Otherwise on Windows, when the listing failed or a name in it
// shows "?" or "_", which may stand for a character the console's code page
// lacks, the same is done with "-sccUTF-8" after "-ba", and that listing is
// read instead when it succeeds; when it fails, the entries stay unknown.
// The archive is named to 7-Zip in its verbatim form (verbatimPath).
// `whileWaiting` is called while each 7-Zip run lasts (runProgram).
Result<ArchiveListing> listArchiveEntries(ProgramRunner& programs, Disk& disk,
                                          const std::string& sevenZipPath,
                                          const std::string& archivePath,
                                          const std::vector<std::string>& passwords,
                                          const WhileWaiting& whileWaiting = {});

// How a ZIP's names without the UTF-8 flag are read: converted by Wexlo
// after the extraction (POSIX, where 7-Zip writes their bytes), or read by
// 7-Zip in the code page it is told (Windows, when its own is not the
// archive's).
struct LegacyNames {
    NameConversion conversion;
    std::optional<int> codePage;
};

// When a bare listing (`listed`, as 7-Zip wrote it; none when it failed)
// may show a name in a code page and the archive is a ZIP archive: the code
// page its names were written in (chooseCodePage), from a detailed listing
// with each entry's flags ("l -slt -ba", on Windows with "-mcp=28591
// -sccUTF-8" for the names' bytes, with the password on standard input when
// the bare listing needed it). On POSIX a listing may show one when a name
// in it is not UTF-8; on Windows, where 7-Zip decodes the names, when one is
// beyond ASCII or the listing failed, and the code page is for 7-Zip when it
// is not the OEM one or a name to convert was written on Unix. Nothing
// otherwise, and when that listing fails.
LegacyNames legacyNames(ProgramRunner& programs, Disk& disk, const std::string& sevenZipPath,
                        const std::string& archivePath, std::optional<std::string_view> listed,
                        const std::string& password, const WhileWaiting& whileWaiting = {});

// The bare listing in a code page 7-Zip is told ("l -ba -mcp=<code page>
// -sccUTF-8"): written as UTF-8, as the system's OEM code page cannot show
// every name of another.
Result<ArchiveListing> listInCodePage(ProgramRunner& programs, const std::string& sevenZipPath,
                                      const std::string& archivePath, const std::string& password,
                                      int codePage, const WhileWaiting& whileWaiting = {});

// What a bare listing read once shows, with the conversion's names in place
// of the listed ones: the listing rule, the total size, the converted names
// and, when its names are text, the entries.
Result<ArchiveListing> readListing(BareListing listing, const NameConversion& conversion = {});

// The listing rule's answer of the same listing.
Result<bool> hasFolderInArchive(ProgramRunner& programs, Disk& disk,
                                const std::string& sevenZipPath, const std::string& archivePath,
                                const std::vector<std::string>& passwords = {});

// The password as 7-Zip reads it from its standard input: one line, in the
// code page it reads there, UTF-8 when `utf8` ("-sccUTF-8"). ErrorKind::Refused
// for a password a line cannot carry (NUL, line feed, carriage return, on
// Windows Ctrl+Z) or the
// code page lacks a character of; the message never holds the password.
Result<std::string> passwordLine(const std::string& password, bool utf8 = false);

// The extraction's argument vector, without the program. `zoneMark` asks
// 7-Zip to give every extracted file the archive's mark of where it came
// from ("-snz"); `codePage` is the one it is told to read the names in
// ("-mcp="); the password never is an argument.
std::vector<std::string> extractArgs(const std::string& archivePath, const std::string& outputDir,
                                     bool overwrite, bool zoneMark,
                                     std::optional<int> codePage = std::nullopt);

// Extracts the archive into outputDir with one password ("" for none), which
// 7-Zip reads from its standard input; 7-Zip may change nothing outside
// outputDir, nor write a file over maxFileBytes. A failure that 7-Zip puts
// down to the password is ErrorKind::WrongPassword; an argument or a
// password the system could not pass on, so that 7-Zip never ran,
// ErrorKind::Refused; a file that reached maxFileBytes, ErrorKind::TooLarge.
// `heldOutput`: outputDir as the caller holds it open, the folder 7-Zip is
// held to then. `whileWaiting` is called while 7-Zip runs (runProgram).
Status extractWith7z(ProgramRunner& programs, const std::string& sevenZipPath,
                     const std::string& archivePath, const std::string& outputDir,
                     const std::string& password, bool overwrite, bool zoneMark = false,
                     std::optional<int> codePage = std::nullopt,
                     std::optional<uint64_t> maxFileBytes = std::nullopt,
                     const DirHandle* heldOutput = nullptr, const WhileWaiting& whileWaiting = {});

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
