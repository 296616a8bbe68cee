#include "config/config.h"

#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/console.h"
#include "platform/fs.h"

namespace wexlo {

const Config defaultConfig = {
    .ScanDirs = {"."},
    .FileTypes = {".rar", ".zip"},
    .Interval = 5,
    .Overwrite = false,
    .Password = "",
    .SevenZipPath = "C:\\Program Files\\7-Zip\\7z.exe",
    .SkipIfExist = true,
    .FileStableSeconds = 10,
};

const std::string_view commentContent = R"md(# Wexlo 配置文件说明

## 字段说明

| 字段 | 类型 | 默认值 | 说明 |
|------|------|--------|------|
| scan_dirs | []string | ["."] | 要扫描的目录列表 |
| file_types | []string | [".rar", ".zip"] | 要处理的压缩包扩展名 |
| interval | int | 5 | 扫描间隔，单位：分钟 |
| overwrite | bool | false | 是否覆盖已经存在的文件 |
| password | string | "" | 压缩包密码，可选 |
| seven_zip_path | string | "7z" | 7-Zip 可执行文件路径 |
| skip_if_exist | bool | true | 目标目录已经存在时是否跳过 |
| file_stable_seconds | int | 10 | 文件至少保持不变多少秒后才开始处理 |

## 日期变量

扫描目录中可以使用日期变量 `{yyyymmdd}`，每次扫描时替换为当天的日期。例如：

```
./downloads/{yyyymmdd}
```

在 2026 年 9 月 4 日运行时会变成 `./downloads/20260904`。

## 多目录扫描

`scan_dirs` 可以列出多个目录，程序会依次扫描，例如：

```json
"scan_dirs": [
    "D:\\downloads",
    "D:\\data\\{yyyymmdd}",
    "E:\\incoming"
]
```

## 7-Zip

如果 7z 已在可执行文件搜索路径（PATH）中，可以设置为：

```json
"seven_zip_path": "7z"
```

否则请填写完整路径，例如：

```json
"seven_zip_path": "C:\\Program Files\\7-Zip\\7z.exe"
```

## 注意事项

1. `file_stable_seconds` 用于避免解压仍在下载中的压缩包：文件的大小和修改时间在这段时间内保持不变后才会处理。
2. 密码以明文形式保存在 config.json 中，请妥善保管该文件。
3. 当 `skip_if_exist=true` 时，如果压缩包的目标目录已经存在，将跳过该压缩包。
)md";

namespace {

enum class Kind { TextList, Integer, Boolean, Text };

struct Field {
    std::string_view key;
    Kind kind;
};

// In the order of the record and of the written file.
constexpr std::array<Field, 8> kFields = {{
    {"scan_dirs", Kind::TextList},
    {"file_types", Kind::TextList},
    {"interval", Kind::Integer},
    {"overwrite", Kind::Boolean},
    {"password", Kind::Text},
    {"seven_zip_path", Kind::Text},
    {"skip_if_exist", Kind::Boolean},
    {"file_stable_seconds", Kind::Integer},
}};

constexpr size_t kNoField = kFields.size();

// The field behind an index of kFields, const or not like the record.
template <typename C>
auto* listField(C& cfg, size_t field) {
    return field == 0 ? &cfg.ScanDirs : &cfg.FileTypes;
}

template <typename C>
auto* integerField(C& cfg, size_t field) {
    return field == 2 ? &cfg.Interval : &cfg.FileStableSeconds;
}

template <typename C>
auto* booleanField(C& cfg, size_t field) {
    return field == 3 ? &cfg.Overwrite : &cfg.SkipIfExist;
}

template <typename C>
auto* textField(C& cfg, size_t field) {
    return field == 4 ? &cfg.Password : &cfg.SevenZipPath;
}

// Exact name first, then the same name under Unicode simple case folding.
size_t findField(std::string_view key) {
    for (size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].key == key) return i;
    }
    for (size_t i = 0; i < kFields.size(); ++i) {
        if (equalFold(kFields[i].key, key)) return i;
    }
    return kNoField;
}

std::string typeMessage(size_t field) {
    const std::string_view key = kFields[field].key;
    switch (kFields[field].kind) {
        case Kind::TextList:
            return format("%s 的值必须是文本列表", {key});
        case Kind::Integer:
            return format("%s 的值必须是 64 位整数", {key});
        case Kind::Boolean:
            return format("%s 的值必须是 true 或 false", {key});
        case Kind::Text:
            break;
    }
    return format("%s 的值必须是文本", {key});
}

// 1-based line and column (in characters) of the byte at offset in valid UTF-8.
std::string where(std::string_view text, size_t offset) {
    if (offset > text.size()) offset = text.size();
    int64_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    int64_t column = 1;
    for (size_t i = lineStart; i < offset; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    return format("第 %d 行第 %d 列", {line, column});
}

// Builds the record from the parser's events. It keeps no stack of its own:
// values under unknown keys are skipped by counting their depth, so a file
// nested arbitrarily deep cannot exhaust the call stack.
class ConfigReader {
  public:
    using json = nlohmann::json;

    // text is what the parser sees; cutShort says a NUL byte followed it.
    ConfigReader(Config& cfg, std::string_view text, bool cutShort)
        : cfg_(cfg), text_(text), cutShort_(cutShort) {}

    std::optional<std::string> error;

    bool null() {
        switch (state_) {
            case State::Top:
                state_ = State::Done;
                return true;
            case State::Member:
                // A null leaves scalars alone but empties a list.
                if (field_ != kNoField && kFields[field_].kind == Kind::TextList) {
                    listField(cfg_, field_)->clear();
                }
                state_ = State::Key;
                return true;
            case State::Element:
                newList_.push_back(newList_.size() < oldList_.size() ? oldList_[newList_.size()]
                                                                     : std::string());
                return true;
            default:
                return true;
        }
    }

    bool boolean(bool value) {
        return scalar(Kind::Boolean, [&] { *booleanField(cfg_, field_) = value; });
    }

    bool number_integer(json::number_integer_t value) {
        return scalar(Kind::Integer, [&] { *integerField(cfg_, field_) = value; });
    }

    bool number_unsigned(json::number_unsigned_t value) {
        if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
            return scalar(Kind::Integer, nullptr);
        }
        return number_integer(static_cast<int64_t>(value));
    }

    // Fractions and exponents are never whole numbers here, not even "5.0".
    bool number_float(json::number_float_t, const std::string&) {
        return scalar(Kind::Integer, nullptr);
    }

    bool string(std::string& value) {
        if (state_ == State::Element) {
            newList_.push_back(std::move(value));
            return true;
        }
        return scalar(Kind::Text, [&] { *textField(cfg_, field_) = std::move(value); });
    }

    bool binary(json::binary_t&) { return scalar(Kind::Text, nullptr); }

    bool start_object(std::size_t) {
        switch (state_) {
            case State::Top:
                state_ = State::Key;
                return true;
            case State::Member:
                if (field_ == kNoField) return startSkip();
                return fail(typeMessage(field_));
            case State::Element:
                return fail(elementMessage());
            case State::Skip:
                ++skipDepth_;
                return true;
            default:
                return true;
        }
    }

    bool key(std::string& name) {
        if (state_ == State::Key) {
            field_ = findField(name);
            state_ = State::Member;
        }
        return true;
    }

    bool end_object() {
        if (state_ == State::Skip) return endSkip();
        state_ = State::Done;
        return true;
    }

    bool start_array(std::size_t) {
        switch (state_) {
            case State::Top:
                return fail(topMessage());
            case State::Member:
                if (field_ == kNoField) return startSkip();
                if (kFields[field_].kind != Kind::TextList) return fail(typeMessage(field_));
                // Null elements keep what the list held before this occurrence.
                oldList_ = std::move(*listField(cfg_, field_));
                newList_.clear();
                state_ = State::Element;
                return true;
            case State::Element:
                return fail(elementMessage());
            case State::Skip:
                ++skipDepth_;
                return true;
            default:
                return true;
        }
    }

    bool end_array() {
        if (state_ == State::Skip) return endSkip();
        *listField(cfg_, field_) = std::move(newList_);
        newList_.clear();
        oldList_.clear();
        state_ = State::Key;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) {
        // The parser's own message is not used: it quotes the offending token,
        // which may be part of the password.
        const size_t offset = position > 0 ? position - 1 : 0;
        if (ex.id == 406 && (state_ == State::Member || state_ == State::Element) &&
            field_ != kNoField) {
            // A number too large even for a double.
            return fail(state_ == State::Element ? elementMessage() : typeMessage(field_));
        }
        if (state_ == State::Done) {
            return fail(where(text_, offset) + ": JSON 值之后还有多余的内容");
        }
        if (ex.id == 406) return fail(where(text_, offset) + ": 数字超出范围");
        if (offset >= text_.size() && !cutShort_) {
            return fail(where(text_, offset) + ": JSON 意外结束");
        }
        return fail(where(text_, offset) + ": JSON 语法错误");
    }

  private:
    enum class State { Top, Key, Member, Element, Skip, Done };

    template <typename Assign>
    bool scalar(Kind kind, Assign assign) {
        switch (state_) {
            case State::Top:
                return fail(topMessage());
            case State::Member:
                state_ = State::Key;
                if (field_ == kNoField) return true;
                if (kFields[field_].kind != kind) return fail(typeMessage(field_));
                if constexpr (!std::is_null_pointer_v<Assign>) {
                    assign();
                    return true;
                }
                return fail(typeMessage(field_));
            case State::Element:
                return fail(elementMessage());
            default:
                return true;
        }
    }

    bool startSkip() {
        state_ = State::Skip;
        skipDepth_ = 1;
        return true;
    }

    bool endSkip() {
        if (--skipDepth_ == 0) state_ = State::Key;
        return true;
    }

    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    static std::string topMessage() { return "配置文件的顶层必须是 JSON 对象"; }

    std::string elementMessage() const {
        return format("%s 的元素必须是文本或 null", {kFields[field_].key});
    }

    Config& cfg_;
    std::string_view text_;
    bool cutShort_;
    State state_ = State::Top;
    size_t field_ = kNoField;
    uint64_t skipDepth_ = 0;
    std::vector<std::string> oldList_;
    std::vector<std::string> newList_;
};

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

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

}  // namespace

Result<std::string> serializeConfig(const Config& cfg) {
    // JSON text is UTF-8; bytes that are not would make the file unreadable.
    for (size_t field = 0; field < kFields.size(); ++field) {
        bool valid = true;
        switch (kFields[field].kind) {
            case Kind::TextList:
                for (const std::string& entry : *listField(cfg, field)) {
                    valid = valid && isValidUtf8(entry);
                }
                break;
            case Kind::Text:
                valid = isValidUtf8(*textField(cfg, field));
                break;
            default:
                break;
        }
        if (!valid) return errorf("%s 含有无效的 UTF-8 文本", {kFields[field].key});
    }

    std::string out = "{\n";
    auto member = [&](size_t field, const std::string& value, bool last) {
        out += "    ";
        appendJsonString(out, kFields[field].key);
        out += ": ";
        out += value;
        out += last ? "\n" : ",\n";
    };
    auto list = [](const std::vector<std::string>& entries) {
        if (entries.empty()) return std::string("[]");
        std::string s = "[\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            s += "        ";
            appendJsonString(s, entries[i]);
            s += i + 1 < entries.size() ? ",\n" : "\n";
        }
        return s + "    ]";
    };
    auto text = [](const std::string& value) {
        std::string s;
        appendJsonString(s, value);
        return s;
    };
    auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };

    member(0, list(cfg.ScanDirs), false);
    member(1, list(cfg.FileTypes), false);
    member(2, std::to_string(cfg.Interval), false);
    member(3, boolean(cfg.Overwrite), false);
    member(4, text(cfg.Password), false);
    member(5, text(cfg.SevenZipPath), false);
    member(6, boolean(cfg.SkipIfExist), false);
    member(7, std::to_string(cfg.FileStableSeconds), true);
    out += "}";
    return out;
}

std::string templateContent() {
    return serializeConfig(defaultConfig).value;
}

Result<bool> ensureConfigFile(const std::string& configPath) {
    const Result<FileInfo> info = statPath(configPath);
    if (info.ok()) return false;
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

Result<Config> parseConfig(std::string_view bytes) {
    // The parser would skip a byte-order mark silently; the file must not have one.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return makeError(
            "第 1 行第 1 列: 文件以字节顺序标记 (BOM) 开头，请保存为不带 BOM 的 UTF-8");
    }
    bool blank = true;
    for (const char c : bytes)
        blank = blank && isJsonSpace(c);
    if (blank) return makeError("配置文件为空");

    // Texts in a legacy code page are accepted, their stray bytes as U+FFFD.
    const std::string text = toValidUtf8(bytes);
    // The parser takes a NUL byte for the end of the input, so it only gets
    // what comes before one; the NUL itself is then the error.
    const size_t nul = text.find('\0');
    const std::string_view input = std::string_view(text).substr(0, nul);
    Config cfg = defaultConfig;
    ConfigReader reader(cfg, input, nul != std::string::npos);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(input.begin(), input.end(), &reader);
    } catch (const std::exception&) {
        reader.error = "无法解析 JSON";
    }
    if (!ok) return makeError(reader.error.value_or("JSON 语法错误"));
    if (nul != std::string::npos) {
        return makeError(where(text, nul) + ": JSON 值之后还有多余的内容");
    }
    return cfg;
}

Config repairConfig(Config cfg) {
    if (cfg.ScanDirs.empty()) cfg.ScanDirs = defaultConfig.ScanDirs;
    if (cfg.FileTypes.empty()) cfg.FileTypes = defaultConfig.FileTypes;
    if (cfg.Interval <= 0) cfg.Interval = defaultConfig.Interval;
    if (cfg.SevenZipPath.empty()) cfg.SevenZipPath = defaultConfig.SevenZipPath;
    if (cfg.FileStableSeconds < 0) cfg.FileStableSeconds = defaultConfig.FileStableSeconds;

    for (std::string& type : cfg.FileTypes) {
        type = toLower(trimSpace(type));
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
