#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace wexlo {

// One argument of a printf-style message. It only refers to its value, so it
// must not outlive the full expression it was built in.
class Arg {
  public:
    enum class Type { Text, Int, Bool, List, Err };

    Arg(std::string_view s) : type_(Type::Text), text_(s) {}
    Arg(const std::string& s) : type_(Type::Text), text_(s) {}
    Arg(const char* s) : type_(Type::Text), text_(s) {}
    Arg(bool b) : type_(Type::Bool), int_(b) {}
    template <typename I,
              std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    Arg(I i) : type_(Type::Int), int_(static_cast<int64_t>(i)) {}
    Arg(const std::vector<std::string>& list) : type_(Type::List), list_(&list) {}
    Arg(const Error& e) : type_(Type::Err), err_(&e) {}

    Type type() const { return type_; }
    std::string_view text() const { return text_; }
    int64_t integer() const { return int_; }
    const std::vector<std::string>& list() const { return *list_; }
    const Error& error() const { return *err_; }

  private:
    Type type_;
    std::string_view text_;
    int64_t int_ = 0;
    const std::vector<std::string>* list_ = nullptr;
    const Error* err_ = nullptr;
};

// Formats a message with the verbs %s (text), %d (integer), %v (default form:
// lists as "[a b]", booleans as true/false, errors as their message),
// %q (quoted text) and %w (an error's message). "%%" is a literal percent sign.
std::string format(std::string_view fmt, std::initializer_list<Arg> args);

// Like format, but builds an error; the argument of a %w becomes its cause.
Error errorf(std::string_view fmt, std::initializer_list<Arg> args);

// The text in double quotes with escapes, so that every byte of it is visible.
std::string quote(std::string_view s);

// What further lines of a program's output quoted in a message begin with,
// so that none of them can pass for a line of the log.
inline constexpr std::string_view kOutputIndent = "    ";

// How a message holds the line break before each further line of quoted
// output: a NUL, which no name can hold, so that a name's own line feed,
// whatever follows it, cannot pass for one.
inline constexpr char kOutputBreak = '\0';

// A program's output as it is quoted in a message: each further line
// begins with kOutputBreak and kOutputIndent, a carriage return before a
// line feed dropped.
std::string indentedOutput(std::string_view output);

// The message as a log line may hold it, so that no name can forge a line:
// control characters (below U+0020, and U+007F) written as \n, \r, \t or
// \x and two hexadecimal digits; only the break before an indented line of
// quoted output is a line feed. Everything else is kept byte for byte.
std::string escapeForLog(std::string_view message);

}  // namespace wexlo
