#pragma once

#include <string>

namespace wexlo::support {

// A descriptor that appends to the file and that every program started from
// now on inherits, for test programs that record what they did: a 7-Zip held
// to its output folder may write through a descriptor it was given, never
// open a file elsewhere. The same path keeps its number; a file removed or
// replaced since is opened anew under that number. -1 where the file cannot
// be opened (a read-only folder) and where programs inherit no descriptors
// this way (Windows).
int inheritedAppendFd(const std::string& path);

// "NAME=<fd>" pairs for the fake 7-Zip's records of FAKE7Z_LOG `log`: its
// runs and the commands it began to sleep in (see fake7z.cpp); none on
// Windows.
struct FakeLogFds {
    std::string log;
    std::string started;
};
FakeLogFds fakeLogFds(const std::string& log);

}  // namespace wexlo::support
