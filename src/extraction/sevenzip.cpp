#include "extraction/sevenzip.h"

#include "core/format.h"
#include "core/text.h"
#include "extraction/listing.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace wexlo {

namespace {

// The words for a failed run: 7-Zip's own, never the cause (exit status,
// start error), as UTF-8 text; `utf8` when the run asked 7-Zip for UTF-8.
// When an argument was refused nothing ran, and the reason, which names the
// argument by position only, is all there is to show.
std::string failureText(const Result<std::string>& run, bool utf8 = false) {
    if (run.err->kind == ErrorKind::Refused) return run.err->message;
    return std::string(trimSpace(utf8 ? run.value : childOutputText(run.value)));
}

}  // namespace

Result<std::string> verifySevenZip(const std::string& path) {
    const Result<std::string> run = runProgram(path, {"--help"}, true);
    if (run.err) return errorf("无法执行 7-Zip %q，请检查 seven_zip_path: %w", {path, *run.err});
    return run.value;
}

Result<ArchiveListing> listArchiveEntries(const std::string& sevenZipPath,
                                          const std::string& archivePath,
                                          const std::string& password) {
    Result<std::string> run = runProgram(sevenZipPath, {"l", "-ba", archivePath}, true);
    // Names encrypted with the archive's password cannot be listed without it.
    // The first failure is the one reported: its words are 7-Zip's alone.
    std::string passwordUsed;
    if (run.err && !password.empty()) {
        Result<std::string> again =
            runProgram(sevenZipPath, {"l", "-ba", "-p" + password, archivePath}, true);
        if (again.ok()) {
            run = std::move(again);
            passwordUsed = password;
        }
    }
    if (run.err) return errorf("7z 列表命令失败: %s", {failureText(run)});
    const std::optional<std::string> text = childOutputToUtf8(run.value);
    const NameConversion conversion =
        text ? legacyNameConversion(sevenZipPath, archivePath, *text, passwordUsed)
             : NameConversion{};
    return readListing(run.value, text, conversion);
}

NameConversion legacyNameConversion(const std::string& sevenZipPath, const std::string& archivePath,
                                    std::string_view listed, const std::string& password) {
    if (!showsNonUtf8Name(listed)) return {};
    // Only ZIP archives keep names in a code page with a flag for UTF-8.
    const Result<std::string> head = readFileHead(archivePath, 8);
    if (!head.ok() || !hasZipHead(head.value)) return {};
    std::vector<std::string> args{"l", "-slt", "-ba"};
    if (!password.empty()) args.push_back("-p" + password);
    args.push_back(archivePath);
    const Result<std::string> run = runProgram(sevenZipPath, args, true);
    if (run.err) return {};
    return NameConversion::of(listedNames(run.value), gb18030ToUtf8);
}

Result<ArchiveListing> readListing(const std::string& output,
                                   const std::optional<std::string>& text,
                                   const NameConversion& conversion) {
    // Converted names are UTF-8, in which no byte belongs to the one before.
    const bool converted = text && !conversion.listedPaths.empty();
    const std::string convertedText = converted ? withConvertedPaths(*text, conversion) : "";
    const Result<bool> hasFolder = converted ? listingHasFolder(convertedText)
                                             : listingHasFolder(output, childOutputLeadBytes());
    if (!hasFolder.ok()) return *hasFolder.err;
    // The sizes' columns are ASCII in every code page.
    ArchiveListing listing{hasFolder.value, nullptr, listedTotalSize(output), nullptr};
    if (text) {
        if (std::optional<ArchiveEntries> entries =
                listingEntries(converted ? convertedText : *text, hostNameRules()))
            listing.entries = std::make_shared<const ArchiveEntries>(std::move(*entries));
    }
    if (!conversion.onDisk.empty())
        listing.names = std::make_shared<const ConvertedNames>(conversion.onDisk);
    return listing;
}

Result<bool> hasFolderInArchive(const std::string& sevenZipPath, const std::string& archivePath,
                                const std::string& password) {
    const Result<ArchiveListing> listing = listArchiveEntries(sevenZipPath, archivePath, password);
    return {listing.value.hasFolder, listing.err};
}

Result<std::vector<ListedFile>> listArchiveFiles(const std::string& sevenZipPath,
                                                 const std::string& archivePath,
                                                 const std::string& password) {
    std::vector<std::string> args{"l", "-slt", "-ba", "-sccUTF-8"};
    if (!password.empty()) args.push_back("-p" + password);
    args.push_back(archivePath);
    const Result<std::string> run = runProgram(sevenZipPath, args, true);
    if (run.err) return errorf("7z 列表命令失败: %s", {failureText(run, true)});
    return listedFiles(run.value);
}

std::vector<std::string> extractArgs(const std::string& archivePath, const std::string& outputDir,
                                     const Config& cfg) {
    std::vector<std::string> args{"x", archivePath, "-o" + outputDir, "-y"};
    // One argument, so that a password with spaces stays whole.
    if (!cfg.Password.empty()) args.push_back("-p" + cfg.Password);
    args.push_back(cfg.Overwrite ? "-aoa" : "-aos");
    return args;
}

Status extractWith7z(const std::string& sevenZipPath, const std::string& archivePath,
                     const std::string& outputDir, Config cfg) {
    const Result<std::string> run =
        runProgram(sevenZipPath, extractArgs(archivePath, outputDir, cfg), true);
    // The message takes nothing from the argument vector, so the password
    // cannot leak into a log line.
    if (run.err) {
        // Refused stays visible: then 7-Zip never ran and wrote nothing.
        Error err = errorf("7z 解压失败: %s", {failureText(run)});
        err.kind = run.err->kind == ErrorKind::Refused ? ErrorKind::Refused : ErrorKind::Other;
        return err;
    }
    return std::nullopt;
}

}  // namespace wexlo
