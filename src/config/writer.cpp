/*
 * Turns a Config into the text of one JSON object, with a member for each entry of kSettings in
 * that order. serializeConfig first passes every value through writableAsJson and returns an error
 * before any output is built. It then renders the values through the jsonValue overloads, with
 * passwordsValue stepping in for the password setting. Keys, texts and list elements all get their
 * quoting from appendJsonString.
 */
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/text.h"

namespace wexlo {

namespace {

// Bytes from 0x80 up are copied unchanged, so the output is valid UTF-8 only if s is.
void appendJsonString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Elements stand eight spaces in and the closing bracket four, level with the keys that
// serializeConfig writes.
std::string jsonValue(const std::vector<std::string>& entries) {
    if (entries.empty()) return "[]";
    std::string s = "[\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        s += "        ";
        appendJsonString(s, entries[i]);
        // JSON allows no comma after the last element.
        s += i + 1 < entries.size() ? ",\n" : "\n";
    }
    return s + "    ]";
}

std::string jsonValue(int64_t value) {
    return std::to_string(value);
}

std::string jsonValue(bool value) {
    return value ? "true" : "false";
}

std::string jsonValue(const std::string& value) {
    std::string s;
    appendJsonString(s, value);
    return s;
}

// As the template has it: no password as "", one as a text, several as a list.
std::string passwordsValue(const std::vector<std::string>& passwords) {
    if (passwords.empty()) return jsonValue(std::string());
    if (passwords.size() == 1) return jsonValue(passwords.front());
    return jsonValue(passwords);
}

// JSON text is UTF-8; bytes that are not would make the file unreadable.
bool writableAsJson(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        if (!isValidUtf8(entry)) return false;
    }
    return true;
}

bool writableAsJson(const std::string& value) {
    return isValidUtf8(value);
}

bool writableAsJson(int64_t) {
    return true;
}

bool writableAsJson(bool) {
    return true;
}

}  // namespace

Result<std::string> serializeConfig(const Config& cfg) {
    for (const Setting& s : kSettings) {
        // The field is a pointer to a Config member, so its type selects the overload.
        const bool valid =
            std::visit([&](auto field) { return writableAsJson(cfg.*field); }, s.field);
        if (!valid) return errorf("%s 含有无效的 UTF-8 文本", {s.key});
    }

    std::string out = "{\n";
    for (const Setting& s : kSettings) {
        out += "    ";
        appendJsonString(out, s.key);
        out += ": ";
        out += s.kind == SettingKind::Passwords
                   ? passwordsValue(fieldOf<ListField>(cfg, s))
                   : std::visit([&](auto field) { return jsonValue(cfg.*field); }, s.field);
        // The address marks the last entry, so s must stay a reference into kSettings; a copy
        // would never match.
        out += &s == &kSettings.back() ? "\n" : ",\n";
    }
    out += "}";
    return out;
}

}  // namespace wexlo
