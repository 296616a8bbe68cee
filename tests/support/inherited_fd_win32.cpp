#include "support/inherited_fd.h"

namespace wexlo::support {

// Nothing confines a Windows child's writes: it opens its files by path.
int inheritedAppendFd(const std::string&) {
    return -1;
}

FakeLogFds fakeLogFds(const std::string&) {
    return {};
}

}  // namespace wexlo::support
