#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "core/error.h"

namespace wexlo {

// "op path: reason", marked NotFound for the two errno values that mean the
// path does not exist, and Exists for the one that means the name is taken.
inline Error errnoError(const char* op, const std::string& path, int code = errno) {
    const ErrorKind kind = (code == ENOENT || code == ENOTDIR) ? ErrorKind::NotFound
                           : code == EEXIST                    ? ErrorKind::Exists
                                                               : ErrorKind::Other;
    return makeError(std::string(op) + " " + path + ": " + std::strerror(code), kind);
}

}  // namespace wexlo
