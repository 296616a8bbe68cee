#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace wexlo {

// Platform failures that callers branch on; everything else is just a message.
enum class ErrorKind { Other, NotFound };

// An error is a value: the full message text, plus the error it wraps (if any).
struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;
    ErrorKind kind = ErrorKind::Other;
};

// "No error" is an empty optional.
using Status = std::optional<Error>;

inline Error makeError(std::string message, ErrorKind kind = ErrorKind::Other) {
    return Error{std::move(message), nullptr, kind};
}

// A value together with an error. On failure the value may still hold
// what was produced before the failure; callers decide whether to use it.
template <typename T>
struct Result {
    T value{};
    Status err;

    bool ok() const { return !err.has_value(); }
};

}  // namespace wexlo
