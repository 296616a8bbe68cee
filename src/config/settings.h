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

// The JSON shape a key takes. Passwords is a text (one password, "" for
// none) or a list of non-empty texts, held as a list.
enum class SettingKind { TextList, Integer, Boolean, Text, Passwords };

// When loading puts the default back in place of the file's value.
enum class Repair { Never, IfEmpty, IfNotPositive, IfNegative };

struct Setting {
    std::string_view key;
    SettingKind kind;
    SettingField field;
    Repair repair;
};

// In the order of the record and of the written file.
inline constexpr std::array<Setting, 8> kSettings = {{
    {"scan_dirs", SettingKind::TextList, &Config::ScanDirs, Repair::IfEmpty},
    {"file_types", SettingKind::TextList, &Config::FileTypes, Repair::IfEmpty},
    {"interval", SettingKind::Integer, &Config::Interval, Repair::IfNotPositive},
    {"overwrite", SettingKind::Boolean, &Config::Overwrite, Repair::Never},
    {"password", SettingKind::Passwords, &Config::Password, Repair::Never},
    {"seven_zip_path", SettingKind::Text, &Config::SevenZipPath, Repair::IfEmpty},
    {"skip_if_exist", SettingKind::Boolean, &Config::SkipIfExist, Repair::Never},
    {"file_stable_seconds", SettingKind::Integer, &Config::FileStableSeconds, Repair::IfNegative},
}};

// The row's field in the record; F must be the type its kind stands for.
template <typename F, typename C>
auto& fieldOf(C& cfg, const Setting& s) {
    return cfg.*std::get<F>(s.field);
}

// The field's type is the one the kind stands for.
constexpr bool fieldFitsKind(const Setting& s) {
    switch (s.kind) {
        case SettingKind::TextList:
        case SettingKind::Passwords:
            return std::holds_alternative<ListField>(s.field);
        case SettingKind::Integer:
            return std::holds_alternative<IntegerField>(s.field);
        case SettingKind::Boolean:
            return std::holds_alternative<BooleanField>(s.field);
        case SettingKind::Text:
            return std::holds_alternative<TextField>(s.field);
    }
    return false;
}

// Emptiness is asked of lists and texts, sign of integers. An empty password
// list means no password, never the default.
constexpr bool repairFitsKind(const Setting& s) {
    switch (s.repair) {
        case Repair::Never:
            return true;
        case Repair::IfEmpty:
            return s.kind == SettingKind::TextList || s.kind == SettingKind::Text;
        case Repair::IfNotPositive:
        case Repair::IfNegative:
            return s.kind == SettingKind::Integer;
    }
    return false;
}

static_assert([] {
    for (const Setting& s : kSettings) {
        if (!fieldFitsKind(s) || !repairFitsKind(s)) return false;
    }
    return true;
}());

}  // namespace wexlo
