/*
 * Fills printf-style patterns with typed arguments and escapes text for messages and the log.
 * format and errorf share render, which walks the pattern once; errorf also keeps the error behind
 * the first %w. quote works on decoded characters, escapeForLog on bytes. indentedOutput and
 * escapeForLog form a pair: the first puts a NUL and an indent in place of a line feed, the second
 * turns that NUL back into a line break.
 */
#include "core/format.h"

#include <memory>

#include "core/text.h"

namespace wexlo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first, leading zeros included; higher bits are dropped.
// For 0x1B and 2 digits the shifts are 4 and 0, giving 1b.
void appendHex(std::string& out, uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

// The argument's type picks the form, not the verb: %d given a text prints the text.
void appendValue(std::string& out, const Arg& arg) {
    switch (arg.type()) {
        case Arg::Type::Text:
            out += arg.text();
            break;
        case Arg::Type::Int:
            out += std::to_string(arg.integer());
            break;
        case Arg::Type::Bool:
            out += arg.integer() ? "true" : "false";
            break;
        case Arg::Type::List: {
            out += '[';
            bool first = true;
            for (const std::string& element : arg.list()) {
                if (!first) out += ' ';
                out += element;
                first = false;
            }
            out += ']';
            break;
        }
        case Arg::Type::Err:
            out += arg.error().message;
            break;
    }
}

// Renders fmt; reports the argument of the first %w through `wrapped`.
std::string render(std::string_view fmt, std::initializer_list<Arg> args, const Error** wrapped) {
    std::string out;
    out.reserve(fmt.size() + 32);
    const Arg* next = args.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        // A lone % at the very end has no verb and is copied as it is.
        if (fmt[i] != '%' || i + 1 == fmt.size()) {
            out += fmt[i];
            continue;
        }
        const char verb = fmt[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        // Too few arguments leave a mark: "%s" with none gives "%!s(MISSING)". Surplus arguments
        // are ignored.
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const Arg& arg = *next++;
        if (verb == 'q' && arg.type() == Arg::Type::Text) {
            out += quote(arg.text());
        } else {
            if (verb == 'w' && arg.type() == Arg::Type::Err && wrapped && !*wrapped) {
                *wrapped = &arg.error();
            }
            appendValue(out, arg);
        }
    }
    return out;
}

}  // namespace

std::string format(std::string_view fmt, std::initializer_list<Arg> args) {
    return render(fmt, args, nullptr);
}

Error errorf(std::string_view fmt, std::initializer_list<Arg> args) {
    const Error* wrapped = nullptr;
    Error e;
    e.message = render(fmt, args, &wrapped);
    // wrapped points at the caller's error, so the cause is a copy that can outlive it. The new
    // error's own kind stays Other; the underlying kind is read from the cause.
    if (wrapped) e.cause = std::make_shared<const Error>(*wrapped);
    return e;
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const char32_t r = decodeRune(s, i);
        if (r == kInvalidRune) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[start]), 2);
            continue;
        }
        // Each continue moves on in the loop over s; decodeRune has already taken i past the
        // character.
        switch (r) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\a':
                out += "\\a";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\v':
                out += "\\v";
                continue;
            default:
                break;
        }
        if (isPrintable(r)) {
            out.append(s.substr(start, i - start));
        } else if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
        } else if (r <= 0xFFFF) {
            out += "\\u";
            appendHex(out, r, 4);
        } else {
            out += "\\U";
            appendHex(out, r, 8);
        }
    }
    out += '"';
    return out;
}

std::string indentedOutput(std::string_view output) {
    std::string out;
    out.reserve(output.size());
    for (size_t i = 0; i < output.size(); ++i) {
        if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
        if (output[i] != '\n') {
            out += output[i];
            continue;
        }
        out += kOutputBreak;
        out += kOutputIndent;
    }
    return out;
}

std::string escapeForLog(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else if (c == kOutputBreak && message.substr(i + 1).starts_with(kOutputIndent)) {
            // Just the NUL is replaced; the following turns copy the indent. A NUL without the
            // indent comes out as \x00. At the last byte substr(i + 1) is an empty view, not an
            // error.
            out += '\n';
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            appendHex(out, c, 2);
        }
    }
    return out;
}

}  // namespace wexlo
