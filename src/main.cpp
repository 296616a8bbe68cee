// Wexlo: watches directories and extracts every archive that turns up there
// with the 7-Zip command line.

#include <optional>
#include <string>

#include "config/config.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/process.h"
#include "scheduler.h"
#include "sevenzip/commands.h"
#include "sevenzip/version.h"

namespace wexlo {

namespace {

const std::string configPath = kConfigFileName;

void printSettings(const Config& cfg) {
    const char* rule = "========================================";
    logf(rule);
    logf("Wexlo 自动解压工具");
    logf(rule);
    logf("扫描目录: %v", {cfg.ScanDirs});
    logf("文件类型: %v", {cfg.FileTypes});
    logf("执行间隔: %d 分钟", {cfg.Interval});
    logf("覆盖文件: %v", {cfg.Overwrite});
    logf("目标存在时跳过: %v", {cfg.SkipIfExist});
    logf("文件稳定时间: %d 秒", {cfg.FileStableSeconds});
    logf("7-Zip: %s", {cfg.SevenZipPath});
    // The password is never shown.
}

// Wexlo hands untrusted downloads to 7-Zip unattended, so a release with
// known flaws in its extraction is worth one line; it still runs.
void warnIfVulnerable(const std::optional<SevenZipVersion>& version) {
    if (!version || !isKnownVulnerable(*version)) return;
    logf(
        "警告: 7-Zip 版本 %s 过旧，存在已知的安全漏洞"
        "（CVE-2025-11001、CVE-2025-11002、CVE-2025-55188），请升级到 25.01 或更高版本",
        {version->text});
}

// Whether extracted files get the archive's mark of where it came from, so
// that the system still warns before what a download brought in runs. A
// release too old for the switch runs without it, after one line; one whose
// version cannot be read is taken to know it.
bool passesZoneMark(const std::optional<SevenZipVersion>& version) {
    if (!filesCarryOriginMark()) return false;
    if (!version || knowsZoneSwitch(*version)) return true;
    logf(
        "警告: 7-Zip 版本 %s 不支持 -snz（22.00 起支持），解压出的文件不会带有压缩包的"
        "“来自网络”标记，请升级到 22.00 或更高版本",
        {version->text});
    return false;
}

// 7-Zip is held to Wexlo's own folder where the system can do it; where it
// cannot, a fault of 7-Zip or a folder swapped for a link may write
// anywhere Wexlo's user may, which the user should know once.
void warnIfUnconfined() {
    const std::optional<std::string> reason = unconfinedReason();
    if (!reason) return;
    logf("警告: %s，7-Zip 解压时不受限制，可能写入临时目录以外的位置", {*reason});
}

// Wexlo's own files (the records and the lock) live in the working directory
// it started in, held open from here on and named by its absolute path.
DirHandle ownFolder(Disk& disk) {
    const Result<std::string> path = absolutePath(".");
    Result<DirHandle> dir = path.ok() ? disk.openDir(path.value) : Result<DirHandle>(*path.err);
    if (!dir.ok()) fatalf("无法打开工作目录: %v", {*dir.err});
    return std::move(dir.value);
}

}  // namespace

int run() {
    const Result<bool> created = ensureConfigFile(configPath);
    if (!created.ok()) fatalf("初始化配置文件失败: %v", {*created.err});
    if (created.value) {
        logf("首次运行已生成配置文件，请修改 config.json 后重新启动程序。");
        beforeExit(ExitReason::FirstRun);
        return 0;
    }
    const Config cfg = loadConfig(configPath);
    printSettings(cfg);
    SteadyClock clock;
    Host host{realDisk(), realPrograms(), clock, ownFolder(realDisk())};
    const Result<std::string> help = verifySevenZip(host.programs, cfg.SevenZipPath);
    if (!help.ok()) fatalf("7-Zip 检查失败: %v", {*help.err});
    const std::optional<SevenZipVersion> version = helpTextVersion(help.value);
    warnIfVulnerable(version);
    const bool zoneMark = passesZoneMark(version);
    warnIfUnconfined();
    const int status = runScheduler(host, cfg, zoneMark);
    beforeExit(ExitReason::Stopped);
    return status;
}

}  // namespace wexlo
