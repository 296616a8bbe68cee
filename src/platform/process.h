#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace wexlo {

// Finds the program to start for `program`: a bare name (no "\", "/" or ":")
// is looked up on the executable search path; anything else is a path.
Result<std::string> findProgram(const std::string& program);

// Starts the program with the argument vector, without a shell, standard input
// from the null device, in our own process group, and waits for it. Standard
// output and standard error go, in write order, into the result's value when
// `capture` is set and are discarded otherwise. Fails when the program cannot
// start, exits with a non-zero status or ends abnormally.
Result<std::string> runProgram(const std::string& program, const std::vector<std::string>& args,
                               bool capture);

}  // namespace wexlo
