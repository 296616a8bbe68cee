/*
 * Writes a template configuration when none exists and turns the file into usable settings.
 * loadConfig passes the bytes through parseConfig and then repairConfig, with defaultConfig as the
 * source of replacement values. ensureConfigFile has to run first if a missing file is to become a
 * template, since loadConfig itself only warns and uses the defaults.
 */
#include "config/config.h"

#include <string>
#include <utility>
#include <variant>

#include "config/settings.h"
#include "core/format.h"
#include "core/text.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/log.h"

namespace wexlo {

// loadConfig can return this record without repair, so it must itself satisfy the rules
// repairConfig enforces.
const Config defaultConfig = {
    .ScanDirs = {"."},
    .FileTypes = {".rar", ".zip"},
    .Interval = 5,
    .Overwrite = false,
    .Password = {},
    .SevenZipPath = "C:\\Program Files\\7-Zip\\7z.exe",
    .SkipIfExist = true,
    .FileStableSeconds = 10,
};

namespace {

// A zero is replaced under IfNotPositive but kept under IfNegative.
bool wantsDefault(const Config& cfg, const Setting& s) {
    switch (s.repair) {
        case Repair::Never:
            return false;
        case Repair::IfEmpty:
            if (s.kind == SettingKind::TextList) return fieldOf<ListField>(cfg, s).empty();
            return fieldOf<TextField>(cfg, s).empty();
        case Repair::IfNotPositive:
            return fieldOf<IntegerField>(cfg, s) <= 0;
        case Repair::IfNegative:
            return fieldOf<IntegerField>(cfg, s) < 0;
    }
    return false;
}

}  // namespace

Result<bool> ensureConfigFile(const std::string& configPath) {
    const Result<FileInfo> info = statPath(configPath);
    if (info.ok()) return false;
    // Only a file known to be absent is created; after another error an existing one might be
    // overwritten.
    if (info.err->kind != ErrorKind::NotFound) {
        return errorf("检查配置文件失败: %w", {*info.err});
    }

    logf("配置文件 %s 不存在，正在生成默认模板...", {configPath});
    const Result<std::string> content = serializeConfig(defaultConfig);
    if (!content.ok()) return errorf("序列化配置失败: %w", {*content.err});
    if (Status err = writeFile(configPath, content.value)) {
        return errorf("写入配置文件失败: %w", {*err});
    }

    const std::string commentPath = configPath + ".md";
    if (Status err = writeFile(commentPath, commentContent)) {
        // The template alone is enough to go on with.
        logf("警告: 无法生成配置说明文件: %v", {*err});
    }

    writeStdout(format("\n配置文件模板已生成: %s\n", {configPath}));
    writeStdout(format("配置说明: %s\n", {commentPath}));
    return true;
}

Config repairConfig(Config cfg) {
    for (const Setting& s : kSettings) {
        if (wantsDefault(cfg, s)) {
            // The variant holds a member pointer, and using it on both records keeps the types
            // equal.
            std::visit([&](auto field) { cfg.*field = defaultConfig.*field; }, s.field);
        }
    }

    for (std::string& type : cfg.FileTypes) {
        type = toLower(trimSpace(type));
        // " ZIP " becomes ".zip", while a blank entry stays empty instead of becoming ".".
        if (!type.empty() && type.front() != '.') type.insert(type.begin(), '.');
    }
    return cfg;
}

Config loadConfig(const std::string& configPath) {
    const Result<std::string> content = readFile(configPath);
    if (!content.ok()) {
        logf("警告: 无法读取配置文件 %s，使用默认配置: %v", {configPath, *content.err});
        return defaultConfig;
    }
    Result<Config> parsed = parseConfig(content.value);
    if (!parsed.ok()) fatalf("配置文件解析失败: %v", {*parsed.err});
    return repairConfig(std::move(parsed.value));
}

}  // namespace wexlo
