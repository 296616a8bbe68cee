// The scenarios both builds pass alike (see scenarios.h).

#include "support/scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "support/json_text.h"
#include "support/rar_headers.h"
#include "support/rar_sets.h"
#include "support/template_bytes.h"

namespace wexlo::support {

namespace {

// The end of a pass stopped by Ctrl+C while the timer waits.
const Lines kStopped = {"定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                        "收到退出信号，正在停止...", "程序已退出"};

Lines withStop(Lines lines) {
    lines.insert(lines.end(), kStopped.begin(), kStopped.end());
    return lines;
}

// The log of an archive without an inner folder extracted into `folder`.
Lines intoNewFolder(const std::string& archive, const std::string& folder) {
    return {"压缩包 " + archive + " 无内部目录，创建子目录 «" + folder + "»",
            "解压完成: " + archive + " → «" + folder + "»"};
}

// The fake 7-Zip's runs for an archive (a relative path): listed, then
// extracted into a temporary folder beside it, the "-ao" switch last.
std::vector<ArgVector> listedAndExtracted(Os os, const std::string& archive,
                                          const std::string& overwrite = "-aos",
                                          bool zoneMark = true) {
    const size_t slash = archive.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : archive.substr(0, slash + 1);
    const std::string name = archive.substr(dir.size());
    ArgVector extraction = {"x", "«!" + archive + "»",
                            "-o«!" + dir + ".wexlo-partial-" + name + "-XXXXXXXX»", "-y"};
    // On Windows the extracted files keep the archive's mark of origin.
    if (os == Os::kWindows && zoneMark) extraction.push_back("-snz");
    extraction.push_back(overwrite);
    return {{"l", "-ba", "«!" + archive + "»"}, extraction};
}

std::vector<ArgVector> withHelp(const std::vector<std::vector<ArgVector>>& archives) {
    std::vector<ArgVector> runs = {{"--help"}};
    for (const std::vector<ArgVector>& archive : archives)
        runs.insert(runs.end(), archive.begin(), archive.end());
    return runs;
}

Scenario firstRun() {
    Step step;
    step.run = Run::kToEnd;
    step.config = false;
    step.out = "\n配置文件模板已生成: config.json\n配置说明: config.json.md\n";
    step.lines = Lines{"配置文件 config.json 不存在，正在生成默认模板...",
                       "首次运行已生成配置文件，请修改 config.json 后重新启动程序。"};
    step.allLines = true;
    step.after = {{"config.json", kTemplate}};
    step.check = [](const Stage& stage, const RunOutput& out) {
        // Line feeds only, on the console streams and in the files.
        const std::string guide = readTestFile(stage.path("config.json.md"));
        EXPECT_TRUE(guide.starts_with("# Wexlo 配置文件说明\n")) << guide.substr(0, 80);
        EXPECT_EQ(guide.find('\r'), std::string::npos);
        EXPECT_EQ(out.err.find('\r'), std::string::npos);
    };
    return {"FirstRunWritesTemplateAndGuide", {step}};
}

Scenario firstRunWithUnwritableGuide() {
    Step step;
    step.run = Run::kToEnd;
    step.config = false;
    step.files = {{"config.json.md/", ""}};
    step.out = "\n配置文件模板已生成: config.json\n配置说明: config.json.md\n";
    step.lines =
        Lines{"配置文件 config.json 不存在，正在生成默认模板...", "警告: 无法生成配置说明文件: …",
              "首次运行已生成配置文件，请修改 config.json 后重新启动程序。"};
    step.allLines = true;
    step.after = {{"config.json", kTemplate}};
    return {"FirstRunWithUnwritableGuide", {step}};
}

// Nothing shown before the line that stops the start, no banner, and no
// password.
Scenario unparsableFiles() {
    const struct {
        std::string content;
        std::string cause;  // after "配置文件解析失败: "; empty: any
    } cases[] = {
        {R"({"interval": "5"})", "interval 的值必须是 64 位整数"},
        {R"({"interval": 5.5})", "interval 的值必须是 64 位整数"},
        {R"({"interval": 5.0})", "interval 的值必须是 64 位整数"},
        {"\xEF\xBB\xBF{}", ""},  // a byte-order mark
        {"", "配置文件为空"},
        {R"(["."])", "配置文件的顶层必须是 JSON 对象"},
        {"{}\n{}", "第 2 行第 1 列: JSON 值之后还有多余的内容"},
        {std::string("{}\0x", 4), ""},
        {"{\n  \"interval\": 5\n  \"x\": 1}", "第 3 行第 5 列: JSON 语法错误"},
        {R"({"password": "s3cret\x"})", ""},
    };
    Scenario scenario{"UnparsableFilesStopTheStart", {}};
    for (const auto& c : cases) {
        Step step;
        step.run = Run::kToEnd;
        step.configText = c.content;
        step.exitCode = 1;
        step.out = "";
        step.lines = Lines{"配置文件解析失败: " + (c.cause.empty() ? "…" : c.cause)};
        step.allLines = true;
        step.hidden = {"s3cret"};
        scenario.steps.push_back(step);
    }
    return scenario;
}

Scenario bannerAndSettings(Os os) {
    Step step;
    step.files = {{"scan/", ""}};
    const std::string dated = os == Os::kWindows ? R"(in\\{yyyymmdd})" : "in/{yyyymmdd}";
    step.members = R"("scan_dirs": ["scan", ")" + dated +
                   R"("], "file_types": [" ZIP", ".7Z", ""], "interval": 7, "overwrite": true, )"
                   R"("password": "s3cret-PW 密码", "skip_if_exist": false)";
    step.settings =
        Lines{"扫描目录: [scan " + std::string(os == Os::kWindows ? "in\\" : "in/") + "{yyyymmdd}]",
              "文件类型: [.zip .7z ]",
              "执行间隔: 7 分钟",
              "覆盖文件: true",
              "目标存在时跳过: false",
              "文件稳定时间: 0 秒"};
    step.lines = Lines{"首次执行扫描和解压..."};
    step.linesStart = true;
    step.hidden = {"s3cret"};
    return {"BannerAndSettings", {step}};
}

Scenario settingsThenSevenZipThatDoesNotStart() {
    Step step;
    step.run = Run::kToEnd;
    step.sevenZip = R"(C:\no such\7z.exe)";
    step.members = R"("scan_dirs": ["D:\\in/{yyyymmdd}", "中文"], "file_types": [" ZIP", "7z"],
                      "interval": 0, "overwrite": true, "password": "never shown")";
    step.exitCode = 1;
    step.out = "";
    step.lines = Lines{"========================================",
                       "Wexlo 自动解压工具",
                       "========================================",
                       "扫描目录: [D:\\in/{yyyymmdd} 中文]",
                       "文件类型: [.zip .7z]",
                       "执行间隔: 5 分钟",
                       "覆盖文件: true",
                       "目标存在时跳过: true",
                       "文件稳定时间: 0 秒",
                       "7-Zip: C:\\no such\\7z.exe",
                       "7-Zip 检查失败: 无法执行 7-Zip \"C:\\\\no such\\\\7z.exe\"，请检查 "
                       "seven_zip_path: …"};
    step.allLines = true;
    step.hidden = {"never shown"};
    return {"SettingsThenSevenZipThatDoesNotStart", {step}};
}

Scenario argumentVectors(Os os) {
    // The password only on the extraction's standard input.
    Step first;
    first.files = {{"scan/a.zip", "x"}};
    first.members = R"("scan_dirs": ["scan"], "password": "p w")";
    first.lines =
        withStop({"首次执行扫描和解压...", "发现 1 个压缩文件", intoNewFolder("a.zip", "scan/a")[0],
                  intoNewFolder("a.zip", "scan/a")[1]});
    first.runs = withHelp({listedAndExtracted(os, "scan/a.zip")});
    first.inputs = Lines{"", "", "p w\n"};
    first.after = {{"scan/a/fake-extracted.txt", "extracted\n"}};
    // Overwrite, no password: nothing on standard input. The folder exists
    // now, so skip must be off for the extraction to run again.
    Step again;
    again.members = R"("scan_dirs": ["scan"], "overwrite": true, "skip_if_exist": false)";
    again.runs = withHelp({listedAndExtracted(os, "scan/a.zip", "-aoa")});
    again.inputs = Lines(3, "");
    return {"ArgumentVectorsAndThePasswordOnStandardInput", {first, again}};
}

Scenario chineseNamesOneFolderThreeWays(Os os) {
    // A quote reaches 7-Zip, as the password is no argument.
    const std::string password = "p \"w\"\\x \\";
    Step step;
    step.files = {{"中文 目录/压缩包 一.zip", "zip"},
                  {"中文 目录/sub/测试.RAR", "rar"},
                  {"中文 目录/notes.txt", "not an archive"}};
    step.listing = "2026-09-04 00:00:00 ....A 1 1  a.txt\r\n";
    // The same folder three ways: relative, absolute with "/" (and a "/" at
    // its end), with "." and "..".
    const std::string dotted =
        os == Os::kWindows ? ".\\中文 目录\\..\\中文 目录" : "./中文 目录/../中文 目录";
    step.members = "\"scan_dirs\": [\"中文 目录\", \"«.»/中文 目录/\", " + jsonText(dotted) +
                   "], \"password\": " + jsonText(password);
    const Lines rar = intoNewFolder("测试.RAR", "中文 目录/sub/测试");
    const Lines zip = intoNewFolder("压缩包 一.zip", "中文 目录/压缩包 一");
    step.lines =
        withStop({"首次执行扫描和解压...", "发现 2 个压缩文件", rar[0], rar[1], zip[0], zip[1]});
    step.runs = withHelp({listedAndExtracted(os, "中文 目录/sub/测试.RAR"),
                          listedAndExtracted(os, "中文 目录/压缩包 一.zip")});
    step.inputs = Lines{"", "", password + "\n", "", password + "\n"};
    step.after = {{"中文 目录/压缩包 一/fake-extracted.txt", "extracted\n"},
                  {"中文 目录/sub/测试/fake-extracted.txt", "extracted\n"}};
    step.hidden = {"密码", password};
    return {"ChineseNamesOneFolderThreeWaysAndAPasswordWithQuotes", {step}};
}

Scenario laterRarVolumesArePassedOver(Os os) {
    Step step;
    step.files = {{"下载/中文.part1.rar", rar5Main(0x0001) + "data"},
                  {"下载/中文.part2.rar", rar5Main(0x0003, 1) + "data"},
                  {"下载/旧.part02.rar", rar4Main(0x0011) + "data"}};
    step.members = R"("scan_dirs": ["下载"])";
    const Lines first = intoNewFolder("中文.part1.rar", "下载/中文.part1");
    step.lines = withStop({"首次执行扫描和解压...", "发现 3 个压缩文件", first[0], first[1]});
    step.runs = withHelp({listedAndExtracted(os, "下载/中文.part1.rar")});
    return {"LaterRarVolumesArePassedOver", {step}};
}

Scenario filesThatAreNoLaterVolume(Os os) {
    std::string damaged = rar4Main(0x0011);
    damaged[15] ^= 0x01;
    const std::string later = rar5Main(0x0003);
    Step step;
    step.files = {
        {"scan/single.part2.rar", rar5Main(0)},
        {"scan/old.part2.rar", rar4Main(0x0001)},
        {"scan/damaged.part2.rar", damaged},
        {"scan/short.part2.rar", later.substr(0, later.size() - 1)},
        {"scan/encrypted.part2.rar", rar5Header(vints({4, 0, 0, 1}) + std::string(16, 'k'))},
        {"scan/zip.part2.rar", "PK\x03\x04"},
    };
    step.members = R"("scan_dirs": ["scan"])";
    std::vector<std::string> names;
    for (const auto& file : step.files)
        names.push_back(file.first.substr(5));
    std::sort(names.begin(), names.end());
    Lines lines = {"首次执行扫描和解压...", "发现 6 个压缩文件"};
    std::vector<std::vector<ArgVector>> runs;
    for (const std::string& name : names) {
        const Lines done = intoNewFolder(name, "scan/" + name.substr(0, name.size() - 4));
        lines.insert(lines.end(), done.begin(), done.end());
        runs.push_back(listedAndExtracted(os, "scan/" + name));
    }
    step.lines = withStop(lines);
    step.runs = withHelp(runs);
    return {"FilesThatAreNoLaterVolumeAreProcessedAsBefore", {step}};
}

std::string bareSevenZip(Os os) {
    return os == Os::kWindows ? "7z.exe" : "7z";
}

Scenario orderAcrossScanDirectories(Os os) {
    Step step;
    step.files = {{"b/a.zip", "x"}, {"a/z.zip", "x"}, {"a/deeper/m.RAR", "x"}};
    // One folder six ways, and one below it: each archive once, in the
    // order of their paths.
    const std::string dotted = os == Os::kWindows ? R"(.\\a", "b\\..\\a)" : R"(./a", "b/../a)";
    step.members = R"("scan_dirs": ["b", "a", ")" + dotted + R"(", "«a»", "«a»//deeper/"])";
    const Lines m = intoNewFolder("m.RAR", "a/deeper/m");
    const Lines z = intoNewFolder("z.zip", "a/z");
    const Lines a = intoNewFolder("a.zip", "b/a");
    step.lines = withStop(
        {"首次执行扫描和解压...", "发现 3 个压缩文件", m[0], m[1], z[0], z[1], a[0], a[1]});
    step.runs = withHelp({listedAndExtracted(os, "a/deeper/m.RAR"),
                          listedAndExtracted(os, "a/z.zip"), listedAndExtracted(os, "b/a.zip")});
    return {"OrderAcrossScanDirectoriesAndOverlapsOnce", {step}};
}

Scenario listingAndExtractionFailures() {
    Step listing;
    listing.files = {{"scan/a.zip", "x"}, {"scan/b.zip", "x"}};
    listing.members = R"("scan_dirs": ["scan"])";
    listing.env = {{"FAKE7Z_FAIL", "l"}};
    listing.once = {"警告: 无法判断压缩包 «scan/a.zip» 的目录结构: 7z 列表命令失败: fake failure",
                    "压缩包 a.zip 无内部目录，创建子目录 «scan/a»"};
    listing.after = {{"scan/a/fake-extracted.txt", "extracted\n"}};
    // a and b have their folders now and are skipped; a new archive fails.
    Step extraction;
    extraction.files = {{"scan/c.zip", "x"}};
    extraction.members = listing.members;
    extraction.env = {{"FAKE7Z_FAIL", "x"}};
    extraction.once = {"处理 «scan/c.zip» 失败: 7z 解压失败: fake failure"};
    extraction.absent = {"scan/c"};
    return {"ListingAndExtractionFailures", {listing, extraction}};
}

Scenario bareNameFoundThroughPath(Os os) {
    Step step;
    step.fakeCopies = {"bin/" + bareSevenZip(os)};
    step.sevenZip = "7z";
    step.searchPath = "bin";
    step.members = R"("scan_dirs": ["in"])";
    step.lines = withStop({"首次执行扫描和解压...", "扫描目录不存在: in", "未找到匹配的压缩文件"});
    step.runs = std::vector<ArgVector>{{"--help"}};
    return {"BareNameFoundThroughPath", {step}};
}

Scenario bareNameInWorkingDirectoryIsRefused(Os os) {
    Step step;
    step.run = Run::kToEnd;
    step.fakeCopies = {bareSevenZip(os)};
    step.sevenZip = "7z";
    // Windows looks in the working directory first; here only an empty
    // entry of PATH leads there.
    if (os == Os::kLinux) step.env = {{"PATH", ":/usr/bin:/bin"}};
    step.exitCode = 1;
    step.lines =
        Lines{"7-Zip 检查失败: 无法执行 7-Zip \"7z\"，请检查 seven_zip_path: \"7z\" " +
              std::string(os == Os::kWindows ? "在当前目录中找到，拒绝执行"
                                             : "在 PATH 的空目录项（即当前目录）中找到，拒绝执行")};
    step.runs = std::vector<ArgVector>{};
    return {"BareNameInWorkingDirectoryIsRefused", {step}};
}

Scenario ctrlCWhileExtracting() {
    Step step;
    step.run = Run::kInterruptedWhileExtracting;
    step.files = {{"scan/a.zip", "x"}, {"scan/b.zip", "x"}};
    step.members = R"("scan_dirs": ["scan"])";
    step.lines = Lines{"首次执行扫描和解压...",
                       "发现 2 个压缩文件",
                       intoNewFolder("a.zip", "scan/a")[0],
                       "收到退出信号，正在停止...",
                       intoNewFolder("a.zip", "scan/a")[1],
                       kStopped[0],
                       "程序已退出"};
    step.after = {{"scan/a/fake-extracted.txt", "extracted\n"}};
    step.absent = {"scan/b"};
    return {"CtrlCWhileExtractingLetsTheArchiveFinish", {step}};
}

Scenario killedWhileExtracting() {
    Step killed;
    killed.run = Run::kKilledWhileExtracting;
    killed.files = {{"scan/a.zip", "zip"}};
    killed.listing = "2026-09-04 00:00:00 ....A 1 1  a.txt\n";
    killed.members = R"("scan_dirs": ["scan"])";
    killed.extracting = "scan/a.zip";
    killed.whileExtracting = [](const Stage& stage) {
        // Filled under a temporary name, never under the target's.
        const std::string output = stage.partialFolderIn("scan", "a.zip");
        ASSERT_NE(output, "");
        EXPECT_FALSE(pathExists(stage.path("scan/a")));
        writeTestFile(output + "/half.bin", "ha");
        const std::string record = readTestFile(stage.path("wexlo-pending.json"));
        EXPECT_NE(record.find(jsonText(stage.target.shown(output))), std::string::npos) << record;
        EXPECT_NE(record.find(jsonText(stage.expand("«scan/a»"))), std::string::npos) << record;
    };
    Step next;
    next.members = killed.members;
    next.lines =
        withStop({"清理未完成的解压: «scan/a»", "首次执行扫描和解压...", "发现 1 个压缩文件",
                  intoNewFolder("a.zip", "scan/a")[0], intoNewFolder("a.zip", "scan/a")[1]});
    next.after = {{"scan/a/fake-extracted.txt", "extracted\n"}};
    next.absent = {"scan/a/half.bin", "wexlo-pending.json"};
    next.check = [](const Stage& stage, const RunOutput&) {
        EXPECT_EQ(stage.partialFolderIn("scan", "a.zip"), "");
    };
    return {"KilledWhileExtractingTakesItsSevenZipAndTheNextStartExtractsAgain", {killed, next}};
}

Scenario secondWexlo() {
    Step step;
    step.run = Run::kBesideAnother;
    step.members = R"("scan_dirs": ["scan"])";
    // Both would take the other's running extraction for one a crash cut off.
    step.exitCode = 1;
    step.lines = Lines{"另一个 Wexlo 正在使用工作目录 «.»"};
    return {"ASecondWexloInTheSameWorkingDirectoryStops", {step}};
}

Scenario oldSevenZip(Os os) {
    Scenario scenario{"KnownVulnerableSevenZipIsNamedOnceAndStillUsed", {}};
    for (const std::string version : {"21.07", "24.09", "25.00", "25.01"}) {
        Step step;
        step.removed = {"scan/a"};
        step.files = {{"scan/a.zip", "x"}};
        step.members = R"("scan_dirs": ["scan"])";
        step.env = {{"FAKE7Z_VERSION", version}};
        Lines lines;
        if (version != "25.01") {
            lines.push_back("警告: 7-Zip 版本 " + version +
                            " 过旧，存在已知的安全漏洞（CVE-2025-11001、CVE-2025-11002、"
                            "CVE-2025-55188），请升级到 25.01 或更高版本");
        }
        // Too old for the mark of origin as well, which only Windows files carry.
        const bool zoneMark = version != "21.07";
        if (os == Os::kWindows && !zoneMark) {
            lines.push_back(
                "警告: 7-Zip 版本 21.07 不支持 -snz（22.00 起支持），解压出的文件不会带"
                "有压缩包的“来自网络”标记，请升级到 22.00 或更高版本");
        }
        const Lines done = intoNewFolder("a.zip", "scan/a");
        lines.insert(lines.end(), {"首次执行扫描和解压...", "发现 1 个压缩文件", done[0], done[1]});
        step.lines = withStop(lines);
        step.runs = withHelp({listedAndExtracted(os, "scan/a.zip", "-aos", zoneMark)});
        scenario.steps.push_back(step);
    }
    return scenario;
}

// The files the real 7-Zip's scenarios pack.
const std::vector<std::pair<std::string, std::string>> kSources = {
    {"src/inner/sub/deep.txt", "deep\n"},
    {"src/inner/top.txt", "top\n"},
    {"src/flat/a.txt", "new a\n"},
    {"src/flat/b.txt", "new b\n"},
    {"src/内部/a.txt", "a"},
    {"src/内部/x.txt", "the archive's x"},
    {"src/内部/sub/b.txt", "b"},
    {"src/readme.txt", "the archive's readme"},
    {"src/Photos 2024/img 1.jpg", "photo\n"},
    {"src/docs/my file.txt", "mine\n"},
};

// A password with a space, wrong and then right.
Scenario wrongPassword() {
    Step wrong;
    wrong.uses = Uses::kReal;
    wrong.files = kSources;
    wrong.archives = {{"scan/a_locked.zip", "src/flat", {"a.txt", "b.txt"}, "correct horse", {}},
                      {"scan/b_open.zip", "src/flat", {"a.txt", "b.txt"}, "", {}},
                      {"scan/c_locked.7z", "src/flat", {"a.txt"}, "correct horse", {}}};
    wrong.members =
        R"("scan_dirs": ["scan"], "file_types": [".zip", ".7z"], "password": "wrong horse")";
    // A wrong password passes ZipCrypto's one check byte now and then, and
    // 7-Zip then finds it wrong by the CRC: a failure either way.
    wrong.once = {"处理 «scan/a_locked.zip» 失败: 7z 解压失败: …",
                  "处理 «scan/c_locked.7z» 失败: 7z 解压失败: …",
                  "解压完成: b_open.zip → «scan/b_open»"};
    wrong.hidden = {"wrong horse"};
    // The pass goes on with the next archive.
    wrong.after = {{"scan/b_open/b.txt", "new b\n"}};
    // The failed runs' folders are gone, so the archives are not skipped next time.
    wrong.absent = {"scan/a_locked", "scan/c_locked"};
    Step right = wrong;
    right.files = {};
    right.archives = {};
    right.members =
        R"("scan_dirs": ["scan"], "file_types": [".zip", ".7z"], "password": "correct horse")";
    right.once = {"解压完成: a_locked.zip → «scan/a_locked»",
                  "解压完成: c_locked.7z → «scan/c_locked»"};
    right.hidden = {"correct horse"};
    right.after = {{"scan/a_locked/a.txt", "new a\n"}, {"scan/c_locked/a.txt", "new a\n"}};
    right.absent = {};
    return {"WrongPasswordFailsAndTheNextPassTriesAgain", {wrong, right}};
}

Scenario layoutAndSkip() {
    Step first;
    first.uses = Uses::kReal;
    first.files = kSources;
    first.archives = {{"scan/withdir.zip", "src", {"inner"}, "", {}},
                      {"scan/flat.zip", "src/flat", {"a.txt", "b.txt"}, "", {}},
                      {"scan/sub/seven.7z", "src/flat", {"a.txt", "b.txt"}, "", {}}};
    first.members = R"("scan_dirs": ["scan"], "file_types": [".zip", ".7z"])";
    const Lines flat = intoNewFolder("flat.zip", "scan/flat");
    const Lines seven = intoNewFolder("seven.7z", "scan/sub/seven");
    const Lines inner = {"压缩包 withdir.zip 包含内部目录，直接解压到 «scan»",
                         "解压完成: withdir.zip → «scan»"};
    first.lines = withStop({"首次执行扫描和解压...", "发现 3 个压缩文件", flat[0], flat[1],
                            seven[0], seven[1], inner[0], inner[1]});
    // Beside the archive, or in a new folder.
    first.after = {{"scan/inner/sub/deep.txt", "deep\n"},
                   {"scan/flat/a.txt", "new a\n"},
                   {"scan/sub/seven/b.txt", "new b\n"}};
    first.absent = {"scan/withdir"};
    // An archive with an inner folder is taken again on every pass.
    Step next;
    next.uses = Uses::kReal;
    next.members = first.members;
    next.lines = withStop({"首次执行扫描和解压...", "发现 3 个压缩文件",
                           "跳过 flat.zip：目标目录已存在 «scan/flat»",
                           "跳过 seven.7z：目标目录已存在 «scan/sub/seven»", inner[0], inner[1]});
    return {"LayoutAndSkipOnTheNextPass", {first, next}};
}

Scenario encryptedNames() {
    Step right;
    right.uses = Uses::kReal;
    right.files = kSources;
    right.archives = {{"scan/hidden.7z", "src", {"inner"}, "correct horse", {"-mhe=on"}}};
    right.members = R"("scan_dirs": ["scan"], "file_types": [".7z"], "password": "correct horse")";
    right.lines = withStop({"首次执行扫描和解压...", "发现 1 个压缩文件",
                            "压缩包 hidden.7z 包含内部目录，直接解压到 «scan»",
                            "解压完成: hidden.7z → «scan»"});
    right.after = {{"scan/inner/sub/deep.txt", "deep\n"}};
    right.absent = {"scan/hidden"};
    right.hidden = {"correct horse"};
    // A wrong password: the warning, as before, and the password nowhere.
    Step wrong;
    wrong.uses = Uses::kReal;
    wrong.members = R"("scan_dirs": ["scan"], "file_types": [".7z"], "password": "wrong horse")";
    wrong.once = {"警告: 无法判断压缩包 «scan/hidden.7z» 的目录结构: 7z 列表命令失败: …"};
    wrong.hidden = {"wrong horse"};
    return {"EncryptedNamesWithTheRightPassword", {right, wrong}};
}

Scenario wrongPasswordInAnExistingFolder() {
    // Into the archive's own folder, which was there before: 7-Zip creates
    // each file before it finds the password wrong and leaves it empty, and
    // with "-aos" a later run would keep it and report the archive done.
    Step wrong;
    wrong.uses = Uses::kReal;
    wrong.files = kSources;
    wrong.files.emplace_back("scan/inner/mine.txt", "the user's own\n");
    wrong.archives = {{"scan/locked.zip", "src", {"inner"}, "correct horse", {}}};
    wrong.members = R"("scan_dirs": ["scan"], "password": "wrong horse")";
    wrong.once = {"处理 «scan/locked.zip» 失败: 7z 解压失败: …"};
    wrong.after = {{"scan/inner/mine.txt", "the user's own\n"}};
    wrong.absent = {"scan/inner/top.txt", "scan/inner/sub/deep.txt"};
    Step right;
    right.uses = Uses::kReal;
    right.members = R"("scan_dirs": ["scan"], "password": "correct horse")";
    right.once = {"解压完成: locked.zip → «scan»"};
    right.after = {{"scan/inner/top.txt", "top\n"},
                   {"scan/inner/sub/deep.txt", "deep\n"},
                   {"scan/inner/mine.txt", "the user's own\n"}};
    return {"WrongPasswordLeavesNoEmptyFilesInAnExistingFolder", {wrong, right}};
}

Scenario truncatedArchive() {
    Step cut;
    cut.uses = Uses::kReal;
    cut.files = kSources;
    cut.files.emplace_back("scan/", "");
    cut.archives = {{"src/whole.zip", "src/flat", {"a.txt", "b.txt"}, "", {}}};
    cut.prepare = [](const Stage& stage) {
        const std::string whole = readTestFile(stage.path("src/whole.zip"));
        writeTestFile(stage.path("scan/cut.zip"), whole.substr(0, whole.size() / 2));
    };
    cut.members = R"("scan_dirs": ["scan"])";
    cut.once = {"处理 «scan/cut.zip» 失败: …"};
    cut.absent = {"scan/cut"};
    // The download completes.
    Step whole;
    whole.uses = Uses::kReal;
    whole.prepare = [](const Stage& stage) {
        writeTestFile(stage.path("scan/cut.zip"), readTestFile(stage.path("src/whole.zip")));
    };
    whole.members = cut.members;
    whole.once = {"解压完成: cut.zip → «scan/cut»"};
    whole.after = {{"scan/cut/a.txt", "new a\n"}};
    return {"TruncatedArchiveIsRetriedOnceComplete", {cut, whole}};
}

Scenario namesWithSpaces() {
    Step step;
    step.uses = Uses::kReal;
    step.files = kSources;
    step.archives = {{"scan/Photos 2024.zip", "src", {"Photos 2024"}, "", {}},
                     {"scan/docs.7z", "src", {"docs/my file.txt"}, "", {}}};
    step.members = R"("scan_dirs": ["scan"], "file_types": [".zip", ".7z"])";
    step.lines =
        withStop({"首次执行扫描和解压...", "发现 2 个压缩文件",
                  "压缩包 Photos 2024.zip 包含内部目录，直接解压到 «scan»",
                  "解压完成: Photos 2024.zip → «scan»",
                  "压缩包 docs.7z 包含内部目录，直接解压到 «scan»", "解压完成: docs.7z → «scan»"});
    step.after = {{"scan/Photos 2024/img 1.jpg", "photo\n"}, {"scan/docs/my file.txt", "mine\n"}};
    step.absent = {"scan/Photos 2024/Photos 2024", "scan/docs/docs"};
    return {"NamesWithSpacesStayBesideTheArchive", {step}};
}

// Names the user has already: a file beside the archive, and one in the
// folder of its inner folder, which is merged into; then a flat archive's
// file in the folder it is extracted into.
Scenario usersFiles() {
    Scenario scenario{"TheUsersFilesStayUnlessOverwrite", {}};
    for (const bool overwrite : {false, true}) {
        const std::string in = overwrite ? "overwrite" : "keep";
        Step step;
        step.uses = Uses::kReal;
        step.files = kSources;
        step.files.insert(step.files.end(), {{in + "/readme.txt", "the user's readme"},
                                             {in + "/内部/x.txt", "the user's x"},
                                             {in + "/内部/mine.txt", "mine"}});
        step.archives = {{in + "/a.zip", "src", {"内部", "readme.txt"}, "", {}}};
        step.members =
            "\"scan_dirs\": [\"" + in + "\"], \"overwrite\": " + (overwrite ? "true" : "false");
        step.lines = withStop({"首次执行扫描和解压...", "发现 1 个压缩文件",
                               "压缩包 a.zip 包含内部目录，直接解压到 «" + in + "»",
                               "解压完成: a.zip → «" + in + "»"});
        const std::string mark = overwrite ? "the archive's " : "the user's ";
        step.trees = {{in,
                       {"a.zip"},
                       {{"readme.txt", mark + "readme"},
                        {"内部/a.txt", "a"},
                        {"内部/mine.txt", "mine"},
                        {"内部/sub/b.txt", "b"},
                        {"内部/x.txt", mark + "x"}},
                       {"a.zip", "readme.txt", "内部"}}};
        step.absent = {"wexlo-pending.json"};
        scenario.steps.push_back(step);
    }
    for (const bool overwrite : {false, true}) {
        const std::string in = overwrite ? "flat-overwrite" : "flat-keep";
        Step step;
        step.uses = Uses::kReal;
        step.files = {{in + "/flat/a.txt", "old a\n"}};
        step.archives = {{in + "/flat.zip", "src/flat", {"a.txt", "b.txt"}, "", {}}};
        step.members = "\"scan_dirs\": [\"" + in + "\"], \"skip_if_exist\": false, " +
                       "\"overwrite\": " + (overwrite ? "true" : "false");
        step.lines = withStop({"首次执行扫描和解压...", "发现 1 个压缩文件",
                               intoNewFolder("flat.zip", in + "/flat")[0],
                               intoNewFolder("flat.zip", in + "/flat")[1]});
        step.trees = {{in + "/flat",
                       {},
                       {{"a.txt", overwrite ? "new a\n" : "old a\n"}, {"b.txt", "new b\n"}},
                       {"a.txt", "b.txt"}}};
        scenario.steps.push_back(step);
    }
    return scenario;
}

Scenario listOfPasswords() {
    // The ZIP opens with the second password, after 7-Zip has found the first
    // wrong; the 7z's names open with the last, after a password with a
    // quote has been found wrong too.
    Step step;
    step.uses = Uses::kReal;
    step.files = {{"src/a.txt", "a"}, {"src/b.txt", "b"}};
    step.archives = {{"in/second.zip", "src", {"a.txt", "b.txt"}, "right one", {"-mem=AES256"}},
                     {"in/hidden.7z", "src", {"a.txt"}, "other", {"-mhe=on"}}};
    step.members = R"("scan_dirs": ["in"], "file_types": [".zip", ".7z"], )"
                   R"("password": ["wrong", "right one", "a\"b", "other"])";
    const Lines hidden = intoNewFolder("hidden.7z", "in/hidden");
    const Lines second = intoNewFolder("second.zip", "in/second");
    step.lines = withStop(
        {"首次执行扫描和解压...", "发现 2 个压缩文件", hidden[0], hidden[1], second[0], second[1]});
    // Nothing of the wrong attempts.
    step.trees = {{"in",
                   {"hidden.7z", "second.zip"},
                   {{"hidden/a.txt", "a"}, {"second/a.txt", "a"}, {"second/b.txt", "b"}},
                   {"hidden", "hidden.7z", "second", "second.zip"}}};
    step.hidden = {"wrong", "right one", "other"};
    return {"ListOfPasswordsEachTriedInTurn", {step}};
}

// Links in the way (under Wine a Unix link, which it shows as a reparse
// point): the folder an inner folder would merge into, and the target of an
// archive without one. Neither is followed: nothing reaches
// what they point at.
Scenario linksInTheWay() {
    Step step;
    step.uses = Uses::kReal;
    step.files = {{"src/inner/x.txt", "the archive's x"},
                  {"src/flat.txt", "flat"},
                  {"outside/x.txt", "the outsider's x"}};
    step.archives = {{"in/a.zip", "src", {"inner"}, "", {}},
                     {"in/b.zip", "src", {"flat.txt"}, "", {}}};
    step.prepare = [](const Stage& stage) {
        for (const char* link : {"in/inner", "in/b"})
            std::filesystem::create_directory_symlink(stage.path("outside"), stage.path(link));
    };
    step.members = R"("scan_dirs": ["in"], "overwrite": true, "skip_if_exist": false)";
    step.once = {"处理 «in/b.zip» 失败: 创建输出目录失败: …"};
    step.trees = {{"outside", {}, {{"x.txt", "the outsider's x"}}, {"x.txt"}}};
    step.check = [](const Stage& stage, const RunOutput&) {
        for (const char* link : {"in/inner", "in/b"})
            EXPECT_TRUE(std::filesystem::is_symlink(stage.path(link))) << link;
        for (const auto& entry : std::filesystem::directory_iterator(stage.path("in")))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".wexlo-")) << entry.path();
    };
    return {"LinksInTheWayAreNeverFollowed", {step}};
}

Scenario fileInThePlaceOfAFolder() {
    // The archive's docs folder met a plain file docs: its files were thrown
    // away and "解压完成" logged.
    Step blocked;
    blocked.uses = Uses::kReal;
    blocked.files = {{"src/docs/a.txt", "a"}, {"src/readme.txt", "readme"}};
    blocked.archives = {{"in/a.zip", "src", {"docs", "readme.txt"}, "", {}}};
    blocked.prepare = [](const Stage& stage) {
        writeTestFile(stage.path("in/docs"), "the user's file");
    };
    blocked.members = R"("scan_dirs": ["in"])";
    blocked.lines = withStop({"首次执行扫描和解压...", "发现 1 个压缩文件",
                              "压缩包 a.zip 包含内部目录，直接解压到 «in»",
                              "处理 «in/a.zip» 失败: «in/docs» 是文件，不是普通目录，压缩包中的 2 "
                              "个条目没有解压到其中"});
    blocked.trees = {
        {"in", {"a.zip"}, {{"docs", "the user's file"}, {"readme.txt", "readme"}}, {}}};
    // The file moved away: the next start extracts what is missing.
    Step freed;
    freed.uses = Uses::kReal;
    freed.removed = {"in/docs"};
    freed.members = blocked.members;
    freed.lines =
        withStop({"首次执行扫描和解压...", "发现 1 个压缩文件",
                  "压缩包 a.zip 包含内部目录，直接解压到 «in»", "解压完成: a.zip → «in»"});
    freed.after = {{"in/docs/a.txt", "a"}};
    return {"AFileInThePlaceOfAnArchivesFolderIsReported", {blocked, freed}};
}

// Real sets made by WinRAR (RAR 4 and 5, solid and not, stored and
// compressed), extracted by the official 7-Zip, which reads RAR.
Scenario rarVolumeSets(Os os) {
    struct Sets {
        std::vector<RarSet> sets;
        std::map<std::string, std::map<std::string, std::string>> references;
        size_t volumes = 0;
    };
    const auto state = std::make_shared<Sets>();
    Step step;
    step.uses = Uses::kRar;
    step.members = R"("scan_dirs": ["scan"], "file_types": [".rar"])";
    step.prepare = [state, os](const Stage& stage) {
        *state = {};
        for (const RarSet& set : rarSets()) {
            // What the official 7-Zip for Linux gives on its own.
            const std::string reference = stage.tools / ("reference/" + set.name);
            RunOptions o;
            o.args = {"x", "-y", "-o" + reference,
                      rarSetsDir() + "/" + set.name + "/" + set.volumes.front()};
            const RunOutput run = runChild(official7zipDir() + "/linux/x64/7zz", o);
            EXPECT_EQ(run.exitCode, 0) << set.name << run.out;
            std::map<std::string, std::string> files = filesUnder(reference);
            EXPECT_FALSE(files.empty()) << set.name;
            // Wine creates no symbolic links (Windows only for a privileged
            // process), so 7-Zip fails on a set that holds some.
            const bool links = std::any_of(files.begin(), files.end(), [](const auto& file) {
                return file.second.starts_with("-> ");
            });
            if (os == Os::kWindows && links) continue;
            makeTestDirs(stage.path("scan/" + set.name));
            for (const std::string& volume : set.volumes) {
                std::filesystem::copy_file(rarSetsDir() + "/" + set.name + "/" + volume,
                                           stage.path("scan/" + set.name + "/" + volume));
            }
            state->volumes += set.volumes.size();
            state->references[set.name] = std::move(files);
            state->sets.push_back(set);
        }
        ASSERT_FALSE(state->sets.empty());
    };
    step.check = [state](const Stage& stage, const RunOutput& out) {
        const Lines log = logMessages(out.err);
        const auto has = [&](const std::string& line) {
            return std::find(log.begin(), log.end(), line) != log.end();
        };
        EXPECT_TRUE(has("发现 " + std::to_string(state->volumes) + " 个压缩文件")) << out.err;
        EXPECT_EQ(static_cast<size_t>(std::count_if(
                      log.begin(), log.end(),
                      [](const std::string& line) { return line.starts_with("解压完成: "); })),
                  state->sets.size())
            << out.err;
        for (const RarSet& set : state->sets) {
            SCOPED_TRACE(set.name);
            const std::string first = set.volumes.front();
            const std::string beside = "scan/" + set.name;
            const std::string inFolder = beside + "/" + first.substr(0, first.size() - 4);
            // Into the folder the log names: its own, or one named after the first volume.
            const bool ownFolder = has(stage.expand("解压完成: " + first + " → «" + beside + "»"));
            EXPECT_TRUE(ownFolder ||
                        has(stage.expand("解压完成: " + first + " → «" + inFolder + "»")))
                << out.err;
            EXPECT_EQ(filesUnder(stage.path(ownFolder ? beside : inFolder), set.volumes),
                      state->references[set.name]);
            for (size_t k = 1; k < set.volumes.size(); ++k)
                EXPECT_EQ(out.err.find(set.volumes[k]), std::string::npos) << set.volumes[k];
        }
    };
    return {"RarVolumeSetsAreExtractedOnceFromTheirFirstVolume", {step}};
}

}  // namespace

std::vector<Scenario> sharedScenarios(Os os) {
    return {
        firstRun(),
        firstRunWithUnwritableGuide(),
        unparsableFiles(),
        bannerAndSettings(os),
        settingsThenSevenZipThatDoesNotStart(),
        argumentVectors(os),
        chineseNamesOneFolderThreeWays(os),
        laterRarVolumesArePassedOver(os),
        filesThatAreNoLaterVolume(os),
        orderAcrossScanDirectories(os),
        listingAndExtractionFailures(),
        bareNameFoundThroughPath(os),
        bareNameInWorkingDirectoryIsRefused(os),
        ctrlCWhileExtracting(),
        killedWhileExtracting(),
        secondWexlo(),
        oldSevenZip(os),
        layoutAndSkip(),
        encryptedNames(),
        wrongPasswordInAnExistingFolder(),
        truncatedArchive(),
        wrongPassword(),
        namesWithSpaces(),
        usersFiles(),
        rarVolumeSets(os),
        listOfPasswords(),
        linksInTheWay(),
        fileInThePlaceOfAFolder(),
    };
}

}  // namespace wexlo::support
