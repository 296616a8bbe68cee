#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace wexlo {

// The settings, built once at start-up and passed by value from then on.
struct Config {
    std::vector<std::string> ScanDirs;
    std::vector<std::string> FileTypes;
    int64_t Interval = 0;
    bool Overwrite = false;
    // In the order they are tried; none when empty. Never empty texts.
    std::vector<std::string> Password;
    std::string SevenZipPath;
    bool SkipIfExist = false;
    int64_t FileStableSeconds = 0;

    friend bool operator==(const Config&, const Config&) = default;
};

// The configuration's file, in the working directory; its guide is this
// name with ".md" added.
inline constexpr const char* kConfigFileName = "config.json";

// Dynamically initialised: do not read it from another file's static initialisers.
extern const Config defaultConfig;

// config.json's bytes for a record: four-space indentation, keys in field
// order, no final line feed. Fails only for texts that are not valid UTF-8.
Result<std::string> serializeConfig(const Config& cfg);

// The Markdown guide written beside the template config.json.
extern const std::string_view commentContent;

// Writes the template and the guide when configPath does not exist. The value
// is true only when this call has just written the template.
Result<bool> ensureConfigFile(const std::string& configPath);

// Parses config.json's bytes onto a copy of defaultConfig, without repair.
// The error is the cause shown after "配置文件解析失败: ".
Result<Config> parseConfig(std::string_view bytes);

// Fills empty or out-of-range settings with defaults and normalises FileTypes.
Config repairConfig(Config cfg);

// Reads, parses and repairs the file. An unreadable file gives the defaults
// with a warning; an unparsable one ends the process with status 1.
Config loadConfig(const std::string& configPath);

}  // namespace wexlo
