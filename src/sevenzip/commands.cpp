#include "sevenzip/commands.h"

#include <algorithm>
#include <utility>

#include "core/format.h"
#include "core/text.h"
#include "platform/codepage.h"
#include "platform/path.h"
#include "platform/process.h"
#include "sevenzip/codepage_choice.h"
#include "sevenzip/listing.h"
#include "sevenzip/output_lines.h"

namespace wexlo {

namespace {

// The words for a failed run: 7-Zip's own, never the cause (exit status,
// start error), as UTF-8 text with its further lines indented; `utf8` when
// the run asked 7-Zip for UTF-8. When an argument was refused nothing ran,
// and the reason, which names the argument by position only, is all there
// is to show; so is why a 7-Zip that waited on a named pipe was ended.
std::string failureText(const Result<std::string>& run, bool utf8 = false) {
    if (run.err->kind == ErrorKind::Refused || run.err->kind == ErrorKind::Stuck)
        return run.err->message;
    return indentedOutput(trimSpace(utf8 ? run.value : childOutputText(run.value)));
}

// What a failed run says about the password: refused before 7-Zip ran, found
// wrong by 7-Zip, or nothing; or that 7-Zip was stopped at its size limit.
ErrorKind failureKind(const Result<std::string>& run) {
    if (run.err->kind == ErrorKind::Refused || run.err->kind == ErrorKind::TooLarge)
        return run.err->kind;
    return saysWrongPassword(run.value) ? ErrorKind::WrongPassword : ErrorKind::Other;
}

// A failed run as the error of one password's attempt; its message is never
// shown, as the caller reports a failure of its own.
Status attemptError(const Result<std::string>& run) {
    if (run.ok()) return std::nullopt;
    return makeError("", failureKind(run));
}

// The help and the listings change nothing: 7-Zip runs with no right to.
const ChildRestrictions kReadOnly{};

// 7-Zip runs with the password on its standard input, where no other program
// can read it; without one, standard input stays empty. `utf8`: the run asks
// 7-Zip for UTF-8 ("-sccUTF-8"), in which it then reads its input too.
Result<std::string> runWithPassword(ProgramRunner& programs, const std::string& sevenZipPath,
                                    const std::vector<std::string>& args,
                                    const std::string& password, bool utf8,
                                    const WhileWaiting& whileWaiting,
                                    const ChildRestrictions& restrictions = kReadOnly) {
    std::optional<std::string> input;
    if (!password.empty()) {
        Result<std::string> line = passwordLine(password, utf8);
        if (!line.ok()) return *line.err;
        input = std::move(line.value);
    }
    return programs.run(sevenZipPath, args, true, input, restrictions, whileWaiting);
}

}  // namespace

Result<std::string> verifySevenZip(ProgramRunner& programs, const std::string& path) {
    const Result<std::string> run =
        programs.run(path, {"--help"}, true, std::nullopt, kReadOnly, {});
    if (run.err) return errorf("无法执行 7-Zip %q，请检查 seven_zip_path: %w", {path, *run.err});
    return run.value;
}

namespace {

// One bare listing, with `switches` after "-ba". Names encrypted with the
// archive's password cannot be listed without it: only when the listing
// fails is it tried with each password in turn. The first failure is the one
// kept: its words are 7-Zip's alone.
struct ListingRun {
    Result<std::string> run;
    std::optional<size_t> used;  // the password that listed it
};

ListingRun runListing(ProgramRunner& programs, const std::string& sevenZipPath,
                      const std::string& archive, const std::vector<std::string>& passwords,
                      const std::vector<std::string>& switches, const WhileWaiting& whileWaiting) {
    std::vector<std::string> args{"l", "-ba"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(archive);
    const bool utf8 = std::find(switches.begin(), switches.end(), "-sccUTF-8") != switches.end();
    ListingRun first{programs.run(sevenZipPath, args, true, std::nullopt, kReadOnly, whileWaiting),
                     std::nullopt};
    if (!first.run.err || passwords.empty()) return first;
    Result<std::string> listed;
    const Result<std::optional<size_t>> opened =
        tryPasswords(passwords, std::nullopt, [&](const std::string& password) {
            listed = runWithPassword(programs, sevenZipPath, args, password, utf8, whileWaiting);
            return attemptError(listed);
        });
    if (!opened.ok()) return first;
    return {std::move(listed), opened.value};
}

// The listing in the console's code page read once, its names decoded from
// it; not text when a line of it does not decode.
BareListing consoleListing(const std::string& output) {
    BareListing listing = readBareListing(output, childOutputLeadBytes());
    // A line of the listing's shape is ASCII but for its path: only lines of
    // another shape need the whole text decoded.
    listing.namesAreText = decodeListedPaths(listing, childOutputToUtf8) &&
                           (!listing.otherLines || childOutputToUtf8(output).has_value());
    return listing;
}

// Whether a Windows listing in the console's code page may show a name
// otherwise than 7-Zip read it: a character the code page lacks comes out as
// "?" or "_" (or stops 7-Zip: "Internal Error"), and a listing that does not
// convert shows no names at all; so does a failed one (none).
bool namesInDoubt(const std::optional<BareListing>& listing) {
    if (!listing || !listing->namesAreText) return true;
    return std::any_of(listing->entries.begin(), listing->entries.end(), [](const ListedEntry& e) {
        return e.path.find_first_of("?_") != std::string_view::npos;
    });
}

}  // namespace

Result<ArchiveListing> listArchiveEntries(ProgramRunner& programs, Disk& disk,
                                          const std::string& sevenZipPath,
                                          const std::string& archivePath,
                                          const std::vector<std::string>& passwords,
                                          const WhileWaiting& whileWaiting) {
    const std::string archive = verbatimPath(archivePath);
    const ListingRun listed =
        runListing(programs, sevenZipPath, archive, passwords, {}, whileWaiting);
    std::optional<BareListing> bare;
    if (listed.run.ok()) bare = consoleListing(listed.run.value);
    const std::string password = listed.used ? passwords[*listed.used] : std::string();
    const LegacyNames legacy = legacyNames(
        programs, disk, sevenZipPath, archivePath,
        listed.run.ok() ? std::optional<std::string_view>(listed.run.value) : std::nullopt,
        password, whileWaiting);
    // A ZIP whose names 7-Zip would read wrong by itself (from a Windows of
    // another language, or from Unix and not UTF-8): it reads them in their
    // code page when told it. Without that listing they are read as 7-Zip
    // reads them itself.
    if (legacy.codePage) {
        Result<ArchiveListing> listing = listInCodePage(programs, sevenZipPath, archivePath,
                                                        password, *legacy.codePage, whileWaiting);
        if (listing.ok()) {
            listing.value.password = listed.used;
            return listing;
        }
    }
    // Windows writes the listing in the console's code page: where a name may
    // have lost a character on the way, 7-Zip is asked for the names in
    // UTF-8, so that they are read as it writes them.
    const bool doubt = hostNameRules() == NameRules::Windows && namesInDoubt(bare);
    if (doubt) {
        const ListingRun utf8 =
            runListing(programs, sevenZipPath, archive, passwords, {"-sccUTF-8"}, whileWaiting);
        if (utf8.run.ok()) {
            Result<ArchiveListing> listing = readListing(readBareListing(utf8.run.value));
            listing.value.password = utf8.used;
            return listing;
        }
    }
    if (listed.run.err) return errorf("7z 列表命令失败: %s", {failureText(listed.run)});
    const std::optional<size_t> used = listed.used;
    Result<ArchiveListing> listing = readListing(std::move(*bare), legacy.conversion);
    listing.value.password = used;
    // Names that may not be 7-Zip's cannot tell what is there already.
    if (doubt) listing.value.entries = nullptr;
    return listing;
}

LegacyNames legacyNames(ProgramRunner& programs, Disk& disk, const std::string& sevenZipPath,
                        const std::string& archivePath, std::optional<std::string_view> listed,
                        const std::string& password, const WhileWaiting& whileWaiting) {
    const std::optional<int> own = sevenZipNameCodePage();
    // On Windows a listing in the console's code page stops at a name that
    // 7-Zip cannot write there ("Internal Error #282228"): one written on
    // Unix that is not UTF-8, which it reads as UTF-8.
    if (own ? listed && isAscii(*listed) : !listed || !showsNonUtf8Name(*listed)) return {};
    // Only ZIP archives keep names in a code page with a flag for UTF-8.
    const Result<std::string> head = disk.readFileHead(archivePath, 8);
    if (!head.ok() || !hasZipHead(head.value)) return {};
    std::vector<std::string> args{"l", "-slt", "-ba"};
    if (own) {
        args.push_back("-mcp=28591");
        args.push_back("-sccUTF-8");
    }
    args.push_back(verbatimPath(archivePath));
    const Result<std::string> run =
        runWithPassword(programs, sevenZipPath, args, password, own.has_value(), whileWaiting);
    if (run.err) return {};
    std::vector<ListedName> names = listedNames(run.value);
    if (own) latin1ToBytes(names);
    const int codePage = chooseCodePage(namesToConvert(names), codePageToUtf8);
    // 7-Zip reads names from Unix as UTF-8 unless told a code page.
    if (own) {
        const bool told = codePage != *own || convertsUnixName(names);
        return {{}, told ? std::optional<int>(codePage) : std::nullopt};
    }
    return {
        NameConversion::of(
            names, [codePage](std::string_view bytes) { return codePageToUtf8(codePage, bytes); }),
        std::nullopt};
}

Result<ArchiveListing> listInCodePage(ProgramRunner& programs, const std::string& sevenZipPath,
                                      const std::string& archivePath, const std::string& password,
                                      int codePage, const WhileWaiting& whileWaiting) {
    const std::vector<std::string> args{"l", "-ba", "-mcp=" + std::to_string(codePage), "-sccUTF-8",
                                        verbatimPath(archivePath)};
    const Result<std::string> run =
        runWithPassword(programs, sevenZipPath, args, password, true, whileWaiting);
    if (run.err) return errorf("7z 列表命令失败: %s", {failureText(run, true)});
    BareListing bare = readBareListing(run.value);
    bare.namesAreText = isValidUtf8(run.value);
    Result<ArchiveListing> listing = readListing(std::move(bare));
    listing.value.codePage = codePage;
    return listing;
}

Result<ArchiveListing> readListing(BareListing listing, const NameConversion& conversion) {
    if (listing.namesAreText) convertListedPaths(listing, conversion);
    const Result<bool> hasFolder = listingHasFolder(listing);
    if (!hasFolder.ok()) return *hasFolder.err;
    ArchiveListing read{hasFolder.value, nullptr, listedTotalSize(listing), nullptr};
    if (listing.namesAreText) {
        if (std::optional<ArchiveEntries> entries = listingEntries(listing, hostNameRules()))
            read.entries = std::make_shared<const ArchiveEntries>(std::move(*entries));
    }
    if (!conversion.onDisk.empty())
        read.names = std::make_shared<const ConvertedNames>(conversion.onDisk);
    return read;
}

Result<bool> hasFolderInArchive(ProgramRunner& programs, Disk& disk,
                                const std::string& sevenZipPath, const std::string& archivePath,
                                const std::vector<std::string>& passwords) {
    const Result<ArchiveListing> listing =
        listArchiveEntries(programs, disk, sevenZipPath, archivePath, passwords);
    return {listing.value.hasFolder, listing.err};
}

Result<std::string> passwordLine(const std::string& password, bool utf8) {
    // 7-Zip reads the line up to its line feed and gives up at a NUL; a
    // carriage return would stay in the password on POSIX and end it on
    // Windows, where Ctrl+Z ends it as well.
    const std::string refused = std::string("\0\n\r", 3) + std::string(childInputStops());
    const size_t at = password.find_first_of(refused);
    if (at != std::string::npos) {
        return makeError(
            format("密码中含有%s，无法经标准输入交给 7-Zip，未执行", {characterName(password[at])}),
            ErrorKind::Refused);
    }
    if (utf8) return password + "\n";
    std::optional<std::string> text = childInputText(password);
    if (!text) {
        return makeError("密码中含有系统代码页无法表示的字符，无法经标准输入交给 7-Zip，未执行",
                         ErrorKind::Refused);
    }
    return *text + "\n";
}

std::vector<std::string> extractArgs(const std::string& archivePath, const std::string& outputDir,
                                     bool overwrite, bool zoneMark, std::optional<int> codePage) {
    // Paths as the system takes them verbatim: a file named aux.zip, or a
    // folder named "data.", is what 7-Zip opens, not a device or another name.
    std::vector<std::string> args{"x", verbatimPath(archivePath), "-o" + verbatimPath(outputDir),
                                  "-y"};
    if (zoneMark) args.push_back("-snz");
    if (codePage) args.push_back("-mcp=" + std::to_string(*codePage));
    args.push_back(overwrite ? "-aoa" : "-aos");
    return args;
}

Status extractWith7z(ProgramRunner& programs, const std::string& sevenZipPath,
                     const std::string& archivePath, const std::string& outputDir,
                     const std::string& password, bool overwrite, bool zoneMark,
                     std::optional<int> codePage, std::optional<uint64_t> maxFileBytes,
                     const DirHandle* heldOutput, const WhileWaiting& whileWaiting) {
    // 7-Zip changes nothing outside the folder it extracts into, whatever
    // its names say or whatever is put in the folder's place.
    const Result<std::string> run = runWithPassword(
        programs, sevenZipPath, extractArgs(archivePath, outputDir, overwrite, zoneMark, codePage),
        password, false, whileWaiting, ChildRestrictions{outputDir, maxFileBytes, heldOutput});
    // The message takes nothing from the password, so it cannot leak into a
    // log line.
    if (run.err) {
        // Refused stays visible: then 7-Zip never ran and wrote nothing.
        Error err = errorf("7z 解压失败: %s", {failureText(run)});
        err.kind = failureKind(run);
        return err;
    }
    return std::nullopt;
}

bool saysWrongPassword(std::string_view output) {
    // Where 7-Zip sets the question after the name of what failed, or (before
    // 15.00) after the name on the line of the file being extracted.
    static constexpr std::string_view kQuestions[] = {
        "CRC Failed in encrypted file. Wrong password?",
        "Data Error in encrypted file. Wrong password?",
        "Cannot open encrypted archive. Wrong password?",
        "Can not open encrypted archive. Wrong password?",
    };
    // Where the failure comes first and the file's name after " : ", which
    // then cannot pass for the failure.
    static constexpr std::string_view kFailures[] = {
        "Wrong password",
        "CRC Failed in encrypted file. Wrong password?",
        "Data Error in encrypted file. Wrong password?",
    };
    constexpr std::string_view kErrorPrefix = "ERROR: ";
    OutputLines lines(output);
    while (const std::optional<std::string_view> next = lines.next()) {
        const std::string_view line = trimSpace(*next);
        for (const std::string_view question : kQuestions) {
            if (line.ends_with(question)) return true;
        }
        std::string_view body = line;
        if (body.starts_with(kErrorPrefix)) body.remove_prefix(kErrorPrefix.size());
        for (const std::string_view failure : kFailures) {
            if (body.starts_with(failure) &&
                (body.size() == failure.size() || body.substr(failure.size()).starts_with(" : "))) {
                return true;
            }
        }
    }
    return false;
}

std::vector<size_t> passwordOrder(size_t count, std::optional<size_t> preferred) {
    std::vector<size_t> order;
    order.reserve(count);
    if (preferred && *preferred < count) order.push_back(*preferred);
    for (size_t i = 0; i < count; ++i) {
        if (!preferred || i != *preferred) order.push_back(i);
    }
    return order;
}

Result<std::optional<size_t>> tryPasswords(
    const std::vector<std::string>& passwords, std::optional<size_t> preferred,
    const std::function<Status(const std::string& password)>& attempt) {
    if (passwords.empty()) {
        if (Status err = attempt("")) return *err;
        return std::optional<size_t>();
    }
    Status last;
    for (const size_t index : passwordOrder(passwords.size(), preferred)) {
        last = attempt(passwords[index]);
        if (!last) return std::optional<size_t>(index);
        if (last->kind != ErrorKind::WrongPassword && last->kind != ErrorKind::Refused) break;
    }
    return *last;
}

}  // namespace wexlo
