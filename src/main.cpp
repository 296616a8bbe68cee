// Wexlo: watches directories and extracts every archive that turns up there
// with the 7-Zip command line.

#include <string>

#include "config/config.h"
#include "extraction/settle.h"
#include "extraction/sevenzip.h"
#include "platform/log.h"
#include "scheduler.h"

namespace wexlo {

namespace {

const std::string configPath = "config.json";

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

}  // namespace

int run() {
    const Result<bool> created = ensureConfigFile(configPath);
    if (!created.ok()) fatalf("初始化配置文件失败: %v", {*created.err});
    if (created.value) {
        logf("首次运行已生成配置文件，请修改 config.json 后重新启动程序。");
        return 0;
    }
    const Config cfg = loadConfig(configPath);
    printSettings(cfg);
    if (Status err = verifySevenZip(cfg.SevenZipPath)) fatalf("7-Zip 检查失败: %v", {*err});
    settlePendingExtraction(cfg);
    return runScheduler(cfg);
}

}  // namespace wexlo
