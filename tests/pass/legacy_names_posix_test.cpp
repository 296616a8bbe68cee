/*
 * Checks that names stored in ZIP archives in an old code page come out readable, from the listing
 * through the renaming on disk to a whole extraction. Listings of real archives are read with each
 * 7-Zip found, the rule for a second listing is tried on a fake that notes its runs, and the
 * renaming works on files laid out by hand. The fixture puts a counting script before the real
 * program and keeps one ExtractionState across passes, to show that a later pass starts no 7-Zip.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "intake/converted_names.h"
#include "pass/extract.h"
#include "pass/state.h"
#include "platform/codepage.h"
#include "platform/dir_handle.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "sevenzip/commands.h"
#include "sevenzip/legacy_names.h"
#include "support/fake7z_log.h"
#include "support/inherited_fd.h"
#include "support/legacy_zip.h"
#include "support/manual_clock.h"
#include "support/rar_sets.h"
#include "support/real_host.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::ArgVector;
using support::TempDir;
using support::utf8ZipFile;
using support::ZipEntry;
using support::zipFile;
using support::zipFolder;

using Places = std::vector<std::pair<EntryKind, std::string>>;
using Names = std::map<std::string, std::string>;  // raw path -> converted name

// Debian's 7-Zip, and the official one when the tests have it.
std::vector<std::string> sevenZips() {
    // Empty when neither program can be run, and callers have to allow for that: a loop over no
    // programs would pass without checking anything.
    std::vector<std::string> programs;
    if (::access("/usr/bin/7z", X_OK) == 0) programs.push_back("/usr/bin/7z");
    if (!support::official7zipDir().empty())
        programs.push_back(support::official7zipDir() + "/linux/x64/7zz");
    return programs;
}

// Flattens the entries in the order allOf visits them, so a comparison checks order as well as
// kind and path. A listing without entries gives an empty list. The callback returns true each
// time so that no entry ends the walk, and each path is copied so that the result does not depend
// on the listing's storage.
Places placesOf(const ArchiveListing& listing) {
    Places places;
    if (!listing.entries) return places;
    listing.entries->allOf([&](EntryKind kind, std::string_view path) {
        places.emplace_back(kind, std::string(path));
        return true;
    });
    return places;
}

// Raw bytes as 7-Zip hands them over, and no valid UTF-8: CA opens a two-byte sequence, but FD
// cannot continue one.
const std::string kData = "\xCA\xFD\xBE\xDD";   // 数据 in code page 936
const std::string kPhoto = "\xD5\xD5\xC6\xAC";  // 照片
// D2 BB passes as the single character U+04BB, so validity alone cannot tell that such a name
// needs converting.
const std::string kOne = "\xD2\xBB";            // 一, valid UTF-8 by accident

TEST(LegacyZipNames, ListedAsAChineseWindowsReadsThem) {
    const std::vector<std::string> programs = sevenZips();
    if (programs.empty()) GTEST_SKIP() << "no 7-Zip";
    const auto file = EntryKind::File;
    const auto folder = EntryKind::Folder;
    // The Unix mark changes how a name without the UTF-8 flag is read. Marked, bytes that are
    // valid UTF-8 stay and others go through code page 936; unmarked, even the accidental UTF-8 of
    // D2 BB is converted.
    ZipEntry unixUtf8 = zipFile("数据.txt", "u");
    unixUtf8.codec = "utf-8";
    unixUtf8.unixHost = true;
    ZipEntry unixGbk = zipFile("说明.txt", "g");
    unixGbk.unixHost = true;
    // The Euro sign is 80 in Windows' code page 936 and no GB18030 character;
    // Python's codec for 936 lacks it, so the byte goes in through Latin-1.
    ZipEntry euro = zipFile("\u0080.txt", "e");
    euro.codec = "latin-1";
    ZipEntry unixOne = zipFile("一.txt", "1");
    unixOne.codec = "utf-8";
    unixOne.unixHost = true;
    const struct {
        const char* name;
        std::vector<ZipEntry> entries;
        bool hasFolder;
        Places places;
        // Leads from the full raw path to the converted last part only: the file below the folder
        // maps to 数据.txt, not to 照片/数据.txt. An empty map means that the listing must carry no
        // names object at all.
        Names names;
    } cases[] = {
        {"flat file",
         {zipFile("数据.txt", "hello")},
         false,
         {{file, "数据.txt"}},
         {{kData + ".txt", "数据.txt"}}},
        {"inner folder, one name valid UTF-8 by accident",
         {zipFolder("照片/"), zipFile("照片/一.txt", "1"), zipFile("照片/数据.txt", "2")},
         true,
         {{folder, "照片"}, {file, "照片/一.txt"}, {file, "照片/数据.txt"}},
         {{kPhoto, "照片"},
          {kPhoto + "/" + kOne + ".txt", "一.txt"},
          {kPhoto + "/" + kData + ".txt", "数据.txt"}}},
        // 誠 is D5 5C: 7-Zip on Linux keeps the "\" byte in the name, which
        // the listing rule took for a separator.
        {"second byte that of a backslash is no inner folder",
         {zipFile("誠品.txt", "a"), zipFile("運.txt", "b")},
         false,
         {{file, "誠品.txt"}, {file, "運.txt"}},
         {{"\xD5\x5C\xC6\xB7.txt", "誠品.txt"}, {"\xDF\x5C.txt", "運.txt"}}},
        {"UTF-8 flag: Chinese names unchanged",
         {utf8ZipFile("照片/数据.txt", "u")},
         true,
         {{file, "照片/数据.txt"}},
         {}},
        {"flagged names beside names in the code page",
         {utf8ZipFile("说明.txt", "u"), zipFile("数据.txt", "d")},
         false,
         {{file, "说明.txt"}, {file, "数据.txt"}},
         {{kData + ".txt", "数据.txt"}}},
        {"UTF-8 without the flag from Linux stays",
         {unixUtf8, unixOne},
         false,
         {{file, "数据.txt"}, {file, "一.txt"}},
         {}},
        {"from Unix: UTF-8 stays, code page bytes convert",
         {unixUtf8, unixGbk},
         false,
         {{file, "数据.txt"}, {file, "说明.txt"}},
         {{"\xCB\xB5\xC3\xF7.txt", "说明.txt"}}},
        {"a name that is not GB18030 stays as 7-Zip writes it",
         {euro, zipFile("数据.txt", "d")},
         false,
         {{file, "\x80.txt"}, {file, "数据.txt"}},
         {{kData + ".txt", "数据.txt"}}},
    };
    TempDir dir;
    std::vector<support::LegacyZip> archives;
    for (const auto& c : cases)
        archives.push_back({dir / (std::to_string(archives.size()) + ".zip"), c.entries});
    support::writeLegacyZips(archives);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string& archive = archives[i].path;
        for (const std::string& program : programs) {
            SCOPED_TRACE(program + ": " + c.name);
            const Result<ArchiveListing> got =
                listArchiveEntries(realPrograms(), realDisk(), program, archive, {});
            ASSERT_TRUE(got.ok()) << got.err->message;
            EXPECT_EQ(got.value.hasFolder, c.hasFolder);
            EXPECT_EQ(placesOf(got.value), c.places);
            // Fatal on a mismatch because the lines below go through the pointer. A row without
            // names expects it to be null and ends here.
            ASSERT_EQ(got.value.names != nullptr, !c.names.empty());
            if (c.names.empty()) continue;
            EXPECT_EQ(got.value.names->size(), c.names.size());
            for (const auto& [raw, name] : c.names)
                EXPECT_EQ(got.value.names->nameOf(raw), std::optional<std::string_view>(name));
        }
    }
}

TEST(LegacyZipNames, SecondListingOnlyForANameNotUtf8InAZip) {
    TempDir dir;
    support::Fake7zEnv fake(dir.path());
    const std::string kFake7z = WEXLO_FAKE7Z;
    const std::string zip = dir / "a.zip";
    const std::string other = dir / "a.7z";
    support::writeTestFile(zip, std::string("PK\x03\x04\x14\x00\x00\x00", 8));
    support::writeTestFile(other, "7z\xBC\xAF\x27\x1C");
    // A line of the first listing, made by hand and passed in, so any run the fake notes is the
    // second listing.
    const std::string line = "2024-01-01 00:00:00 ....A 1 1  ";
    const struct {
        const char* name;
        std::string listing;
        std::string archive;
        std::string password;
        // Arguments and standard input of the second listing, both empty when it must not happen.
        // The password belongs in the input, followed by a line end; the two ZIP rows expect the
        // same arguments with and without one.
        std::vector<ArgVector> runs;
        std::vector<std::string> inputs;
    } cases[] = {
        {"UTF-8 names", line + "照片/一.txt\n", zip, "", {}, {}},
        {"a name not UTF-8 in another format", line + kData + "\n", other, "", {}, {}},
        {"a name not UTF-8 in a ZIP",
         line + kData + "\n",
         zip,
         "",
         {{"l", "-slt", "-ba", zip}},
         {""}},
        {"with the password the bare listing needed",
         line + kData + "\n",
         zip,
         "pass word",
         {{"l", "-slt", "-ba", zip}},
         {"pass word\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = fake.runs().size();
        EXPECT_TRUE(
            legacyNames(realPrograms(), realDisk(), kFake7z, c.archive, c.listing, c.password)
                .conversion.listedPaths.empty());
        const std::vector<ArgVector> all = fake.runs();
        EXPECT_EQ(std::vector<ArgVector>(all.begin() + static_cast<long>(before), all.end()),
                  c.runs);
        // Cut at the count of runs, which fits because the fake notes one input for each run, an
        // empty one included.
        const std::vector<std::string> inputs = fake.inputs();
        EXPECT_EQ(
            std::vector<std::string>(inputs.begin() + static_cast<long>(before), inputs.end()),
            c.inputs);
    }
}

TEST(LegacyZipNames, ConvertedInTheTemporaryFolder) {
    using Files = std::map<std::string, std::string>;
    const struct {
        const char* name;
        Files written;  // as 7-Zip wrote them, "/"-separated
        // The flag true marks a name that is UTF-8 already and must not be decoded. Folders need
        // no entry of their own: in the third row only the file in the raw folder is listed, and
        // the folder's name has to convert too.
        std::vector<ListedName> listed;
        // Decides what happens when a file already has the converted name: false keeps that file,
        // and the other one vanishes from the tree, under its raw name too; true lets it take the
        // place. A folder is merged even with false.
        bool overwrite;
        Files want;
    } cases[] = {
        {"folder and files, deepest first",
         {{kPhoto + "/" + kOne + ".txt", "1"}, {kPhoto + "/" + kData + ".txt", "2"}},
         {{kPhoto}, {kPhoto + "/" + kOne + ".txt"}, {kPhoto + "/" + kData + ".txt"}},
         false,
         {{"照片/一.txt", "1"}, {"照片/数据.txt", "2"}}},
        {"a name that does not decode stays",
         {{"\x80.txt", "e"}, {kData + ".txt", "d"}},
         {{"\x80.txt"}, {kData + ".txt"}},
         false,
         {{"\x80.txt", "e"}, {"数据.txt", "d"}}},
        {"a flagged folder of the same name takes the files in",
         {{"照片/a.txt", "a"}, {kPhoto + "/b.txt", "b"}},
         {{"照片/a.txt", true}, {kPhoto + "/b.txt"}},
         false,
         {{"照片/a.txt", "a"}, {"照片/b.txt", "b"}}},
        {"a taken file name stays out",
         {{"数据.txt", "flagged"}, {kData + ".txt", "converted"}},
         {{"数据.txt", true}, {kData + ".txt"}},
         false,
         {{"数据.txt", "flagged"}}},
        {"with overwrite a file replaces a file",
         {{"数据.txt", "flagged"}, {kData + ".txt", "converted"}},
         {{"数据.txt", true}, {kData + ".txt"}},
         true,
         {{"数据.txt", "converted"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [path, content] : c.written) {
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos) support::makeTestDirs(dir / path.substr(0, slash));
            support::writeTestFile(dir / path, content);
        }
        const NameConversion conversion = NameConversion::of(
            c.listed, [](std::string_view bytes) { return codePageToUtf8(936, bytes); });
        // Names below a folder have to change before the folder's own, since their raw paths are
        // gone once it is renamed.
        convertNamesIn(realDisk(), openDir(dir.path()).value, conversion.onDisk, c.overwrite);
        EXPECT_EQ(support::filesUnder(dir.path()), c.want);
    }
}

// Debian's 7-Zip (or another) behind a script that notes every run.
class CountedLegacyZip : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access("/usr/bin/7z", X_OK) != 0) GTEST_SKIP() << "no 7-Zip";
        countRunsOf("/usr/bin/7z");
        support::makeTestDirs(dir_ / "in");
        cfg_.FileStableSeconds = 0;
    }

    // Puts a shell script in place of 7-Zip that notes its first argument, the command letter, and
    // then becomes the real program through exec, so streams and exit status are that program's
    // own. A later call overwrites the script, which lets one test go through several programs.
    void countRunsOf(const std::string& program) {
        // Through a descriptor: 7-Zip may write into its output folder only.
        support::writeTestFile(dir_ / "7z-counted",
                               "#!/bin/sh\necho \"$1\" >&" +
                                   std::to_string(support::inheritedAppendFd(dir_ / "runs")) +
                                   "\nexec '" + program + "' \"$@\"\n");
        ASSERT_EQ(::chmod((dir_ / "7z-counted").c_str(), 0755), 0);
        cfg_.SevenZipPath = dir_ / "7z-counted";
    }

    // The 7-Zip commands run since the last call.
    std::string runs() {
        const std::string path = dir_ / "runs";
        // Read and then emptied, so a call also serves to discard what has gathered. The
        // descriptor appends, so the next note starts at the beginning of the emptied file.
        const std::string ran = support::readTestFile(path);
        support::writeTestFile(path, "");  // emptied: 7-Zip writes it through a descriptor
        return ran;
    }

    // The order of the members matters: host_ takes clock_ and the folder, and state_ takes host_,
    // so each is declared after what it uses. They are destroyed in reverse, the folder last.
    TempDir dir_;
    RunContext ctx_;
    Config cfg_;
    support::ManualClock clock_;
    support::RealHost host_{clock_, dir_.path()};
    ExtractionState state_{host_};
};

TEST_F(CountedLegacyZip, ALaterPassRunsNo7Zip) {
    const std::string photos = dir_ / "in/photos.zip";
    const std::string flat = dir_ / "in/flat.zip";
    support::writeLegacyZips({
        {photos, {zipFolder("照片/"), zipFile("照片/一.txt", "1"), zipFile("照片/数据.txt", "2")}},
        {flat, {zipFile("数据.txt", "d")}},
    });
    // Into its existing folder: the entries decide, not the skip rule.
    cfg_.SkipIfExist = false;
    for (const std::string& archive : {photos, flat})
        EXPECT_EQ(extractArchive(ctx_, archive, cfg_, state_), std::nullopt);
    // Two listings and one extraction for each archive: both hold names that are not UTF-8, so the
    // second listing runs as well.
    EXPECT_EQ(runs(), "l\nl\nx\nl\nl\nx\n");
    EXPECT_EQ(support::readTestFile(dir_ / "in/照片/一.txt"), "1");
    EXPECT_EQ(support::readTestFile(dir_ / "in/flat/数据.txt"), "d");

    for (const std::string& archive : {photos, flat})
        EXPECT_EQ(extractArchive(ctx_, archive, cfg_, state_), std::nullopt);
    EXPECT_EQ(runs(), "");

    // A file gone: 7-Zip runs again, and the name is converted again.
    ASSERT_EQ(::unlink((dir_ / "in/照片/一.txt").c_str()), 0);
    EXPECT_EQ(extractArchive(ctx_, photos, cfg_, state_), std::nullopt);
    // Only the extraction is repeated. No listing runs, so the entries and their converted names
    // come from what the first pass recorded.
    EXPECT_EQ(runs(), "x\n");
    EXPECT_EQ(support::readTestFile(dir_ / "in/照片/一.txt"), "1");
    EXPECT_FALSE(support::pathExists(dir_ / ("in/" + kPhoto)));
}

TEST_F(CountedLegacyZip, NamesOfEachSystemComeOutAsWritten) {
    // Each system's code page, as Python names it, and names of its
    // language: a folder, a long name in it, a short one, one with ASCII.
    const struct {
        // Nothing tells extractArchive which code page an archive uses, so it has to be found from
        // the archive itself. The codec also names the archive and fills its long-named file, so
        // content from the wrong archive would show.
        const char* codec;
        const char* folder;
        const char* longName;
        const char* shortName;
        const char* mixed;
    } systems[] = {
        {"gbk", "照片", "二零二四年春节家庭聚会合影.jpg", "一.txt", "报告 v2 final.docx"},
        {"cp950", "相片", "二零二四年農曆新年家庭聚會合照.jpg", "書.txt", "報告 v2 最終版.docx"},
        {"cp932", "写真", "東京旅行の思い出アルバム.jpg", "表.txt", "第3話 ぼくらの夏.mp4"},
        {"cp949", "사진", "가족 여행 사진 모음.jpg", "글.txt", "보고서 v2 최종.docx"},
        {"cp866", "Фото", "Отпуск на море летом.jpg", "я.txt", "Отчёт v2 final.docx"},
        {"cp1251", "Снимки", "Поездка в горы зимой.jpg", "ю.txt", "Смета 2024 final.xlsx"},
        {"koi8_r", "Документы", "Договор аренды квартиры.pdf", "ж.txt", "Счёт 15 v2.pdf"},
    };
    std::vector<std::string> programs = sevenZips();
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        countRunsOf(program);
        removeAll(dir_ / "in");
        support::makeTestDirs(dir_ / "in");
        std::vector<support::LegacyZip> archives;
        for (const auto& s : systems) {
            std::vector<ZipEntry> entries{
                zipFolder(std::string(s.folder) + "/"),
                zipFile(std::string(s.folder) + "/" + s.longName, s.codec),
                zipFile(s.shortName, "short"),
                zipFile(s.mixed, "mixed"),
            };
            for (ZipEntry& entry : entries)
                entry.codec = s.codec;
            archives.push_back({dir_ / ("in/" + std::string(s.codec) + ".zip"), entries});
        }
        support::writeLegacyZips(archives);
        // A fatal failure inside the helper returns only from the helper, so it is asked for here
        // before the archives are used.
        if (HasFatalFailure()) return;
        for (const support::LegacyZip& archive : archives)
            EXPECT_EQ(extractArchive(ctx_, archive.path, cfg_, state_), std::nullopt);
        runs();
        for (const auto& s : systems) {
            SCOPED_TRACE(s.codec);
            // Each archive has an inner folder, so its loose files land directly beside the
            // archive too, not in a folder named after it.
            const std::string in = dir_ / "in";
            EXPECT_EQ(support::readTestFile(in + "/" + s.folder + "/" + s.longName), s.codec);
            EXPECT_EQ(support::readTestFile(in + "/" + s.shortName), "short");
            EXPECT_EQ(support::readTestFile(in + "/" + s.mixed), "mixed");
        }
        // Seven archives with three files each, and the archives themselves, make 28. Files left
        // under their raw names would raise the count.
        EXPECT_EQ(support::filesUnder(dir_ / "in").size(),
                  3 * std::size(systems) + archives.size());

        for (const support::LegacyZip& archive : archives)
            EXPECT_EQ(extractArchive(ctx_, archive.path, cfg_, state_), std::nullopt);
        EXPECT_EQ(runs(), "");
    }
}

}  // namespace
}  // namespace wexlo
