#pragma once

// The settings of config.json as one table; the reader, the writer and the
// repair all walk it, so a new setting is one more row here.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.h"

namespace wexlo {

using ListField = std::vector<std::string> Config::*;
using IntegerField = int64_t Config::*;
using BooleanField = bool Config::*;
using TextField = std::string Config::*;

// The record's field behind a key; its type is the key's JSON kind.
using SettingField = std::variant<ListField, IntegerField, BooleanField, TextField>;

// In the order of SettingField's alternatives.
enum class SettingKind { TextList, Integer, Boolean, Text };

// When loading puts the default back in place of the file's value.
enum class Repair { Never, IfEmpty, IfNotPositive, IfNegative };

struct Setting {
    std::string_view key;
    SettingField field;
    Repair repair;

    constexpr SettingKind kind() const { return static_cast<SettingKind>(field.index()); }
};

// In the order of the record and of the written file.
inline constexpr std::array<Setting, 8> kSettings = {{
    {"scan_dirs", &Config::ScanDirs, Repair::IfEmpty},
    {"file_types", &Config::FileTypes, Repair::IfEmpty},
    {"interval", &Config::Interval, Repair::IfNotPositive},
    {"overwrite", &Config::Overwrite, Repair::Never},
    {"password", &Config::Password, Repair::Never},
    {"seven_zip_path", &Config::SevenZipPath, Repair::IfEmpty},
    {"skip_if_exist", &Config::SkipIfExist, Repair::Never},
    {"file_stable_seconds", &Config::FileStableSeconds, Repair::IfNegative},
}};

// The row's field in the record; F must be the type its kind stands for.
template <typename F, typename C>
auto& fieldOf(C& cfg, const Setting& s) {
    return cfg.*std::get<F>(s.field);
}

// Emptiness is asked of lists and texts, sign of integers.
constexpr bool repairFitsKind(const Setting& s) {
    switch (s.repair) {
        case Repair::Never:
            return true;
        case Repair::IfEmpty:
            return s.kind() == SettingKind::TextList || s.kind() == SettingKind::Text;
        case Repair::IfNotPositive:
        case Repair::IfNegative:
            return s.kind() == SettingKind::Integer;
    }
    return false;
}

static_assert([] {
    for (const Setting& s : kSettings) {
        if (!repairFitsKind(s)) return false;
    }
    return true;
}());

}  // namespace wexlo
