#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace wexlo {

// Platform failures that callers branch on; everything else is just a message.
// Refused: a text (path, program or argument) that the system or the child
// could not receive exactly as written, so nothing was done with it.
// Exists: something already has the name a new file or folder was to get.
// Busy: another process holds what was to be locked or replaced.
// WrongPassword: 7-Zip found the password wrong, so another one may do.
// TooLarge: a program was stopped for writing a file over the size it was
// allowed, the space its file system could spare.
// Stuck: a program was ended for waiting on what never comes: a named pipe
// put in the place of a file it was to read.
enum class ErrorKind { Other, NotFound, Refused, Exists, Busy, WrongPassword, TooLarge, Stuck };

// An error is a value: the full message text, plus the error it wraps (if
// any). The wrapped error keeps its kind, so that a caller can tell which
// failure lay underneath without reading the platform's wording.
struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;
    ErrorKind kind = ErrorKind::Other;
};

// The outcome of an operation that returns nothing else: empty when it
// succeeded, the error when it failed. `if (Status err = f())` reads "if f failed".
using Status = std::optional<Error>;

inline Error makeError(std::string message, ErrorKind kind = ErrorKind::Other) {
    return Error{std::move(message), nullptr, kind};
}

// A value together with an error. On failure the value may still hold
// what was produced before the failure; callers decide whether to use it.
// Built from the value alone (success), the error alone (failure, the value
// default) or both (the error may be empty).
template <typename T>
struct Result {
    T value{};
    Status err;

    Result() = default;
    Result(T v) : value(std::move(v)) {}
    Result(Error e) : err(std::move(e)) {}
    Result(T v, Status e) : value(std::move(v)), err(std::move(e)) {}

    bool ok() const { return !err.has_value(); }
};

}  // namespace wexlo
