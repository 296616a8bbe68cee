#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>

#include "config/config.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/text.h"

namespace wexlo {

namespace {

// Exact name first, then the same name under Unicode simple case folding.
const Setting* findSetting(std::string_view key) {
    for (const Setting& s : kSettings) {
        if (s.key == key) return &s;
    }
    for (const Setting& s : kSettings) {
        if (equalFold(s.key, key)) return &s;
    }
    return nullptr;
}

std::string typeMessage(const Setting& s) {
    switch (s.kind) {
        case SettingKind::Passwords:
            return format("%s 的值必须是文本或文本列表", {s.key});
        case SettingKind::TextList:
            return format("%s 的值必须是文本列表", {s.key});
        case SettingKind::Integer:
            return format("%s 的值必须是 64 位整数", {s.key});
        case SettingKind::Boolean:
            return format("%s 的值必须是 true 或 false", {s.key});
        case SettingKind::Text:
            break;
    }
    return format("%s 的值必须是文本", {s.key});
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
                // A null leaves scalars and the passwords alone but empties a list.
                if (setting_ && setting_->kind == SettingKind::TextList) list().clear();
                state_ = State::Key;
                return true;
            case State::Element:
                // A null in the password list stands for no password: it adds none.
                if (setting_->kind == SettingKind::Passwords) return true;
                newList_.push_back(newList_.size() < oldList_.size() ? oldList_[newList_.size()]
                                                                     : std::string());
                return true;
            default:
                return true;
        }
    }

    bool boolean(bool value) {
        return scalar(SettingKind::Boolean,
                      [&] { fieldOf<BooleanField>(cfg_, *setting_) = value; });
    }

    bool number_integer(json::number_integer_t value) {
        return scalar(SettingKind::Integer,
                      [&] { fieldOf<IntegerField>(cfg_, *setting_) = value; });
    }

    bool number_unsigned(json::number_unsigned_t value) {
        if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
            return scalar(SettingKind::Integer, nullptr);
        }
        return number_integer(static_cast<int64_t>(value));
    }

    // Fractions and exponents are never whole numbers here, not even "5.0".
    bool number_float(json::number_float_t, const std::string&) {
        return scalar(SettingKind::Integer, nullptr);
    }

    bool string(std::string& value) {
        if (state_ == State::Element) {
            // "" would be tried as no password at all, which the list cannot mean.
            if (setting_->kind == SettingKind::Passwords && value.empty()) {
                return fail(format("%s 的元素不能是空文本", {setting_->key}));
            }
            newList_.push_back(std::move(value));
            return true;
        }
        if (state_ == State::Member && setting_ && setting_->kind == SettingKind::Passwords) {
            // One password, or none for "".
            list().clear();
            if (!value.empty()) list().push_back(std::move(value));
            state_ = State::Key;
            return true;
        }
        return scalar(SettingKind::Text,
                      [&] { fieldOf<TextField>(cfg_, *setting_) = std::move(value); });
    }

    bool binary(json::binary_t&) { return scalar(SettingKind::Text, nullptr); }

    bool start_object(std::size_t) {
        switch (state_) {
            case State::Top:
                state_ = State::Key;
                return true;
            case State::Member:
                if (!setting_) return startSkip();
                return fail(typeMessage(*setting_));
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
            setting_ = findSetting(name);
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
                if (!setting_) return startSkip();
                if (setting_->kind != SettingKind::TextList &&
                    setting_->kind != SettingKind::Passwords) {
                    return fail(typeMessage(*setting_));
                }
                // Null elements keep what the list held before this occurrence.
                oldList_ = std::move(list());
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
        list() = std::move(newList_);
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
        if (ex.id == 406 && (state_ == State::Member || state_ == State::Element) && setting_) {
            // A number too large even for a double.
            return fail(state_ == State::Element ? elementMessage() : typeMessage(*setting_));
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
    bool scalar(SettingKind kind, Assign assign) {
        switch (state_) {
            case State::Top:
                return fail(topMessage());
            case State::Member:
                state_ = State::Key;
                if (!setting_) return true;
                if (setting_->kind != kind) return fail(typeMessage(*setting_));
                if constexpr (!std::is_null_pointer_v<Assign>) {
                    assign();
                    return true;
                }
                return fail(typeMessage(*setting_));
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
        return format("%s 的元素必须是文本或 null", {setting_->key});
    }

    std::vector<std::string>& list() { return fieldOf<ListField>(cfg_, *setting_); }

    Config& cfg_;
    std::string_view text_;
    bool cutShort_;
    State state_ = State::Top;
    const Setting* setting_ = nullptr;  // none for a key that names no setting
    uint64_t skipDepth_ = 0;
    std::vector<std::string> oldList_;
    std::vector<std::string> newList_;
};

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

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

}  // namespace wexlo
