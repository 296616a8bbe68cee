#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "support/inherited_fd.h"

namespace wexlo::support {

namespace {

bool sameFile(int fd, const std::string& path) {
    struct stat open;
    struct stat named;
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The descriptors of paths whose folder is gone (a test's temporary folder)
// are closed, so that a long test program does not run out of them.
void forgetGone(std::map<std::string, int>& numbers) {
    for (auto it = numbers.begin(); it != numbers.end();) {
        const std::string dir = it->first.substr(0, it->first.rfind('/') + 1);
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0) {
            ++it;
            continue;
        }
        ::close(it->second);
        it = numbers.erase(it);
    }
}

}  // namespace

int inheritedAppendFd(const std::string& path) {
    static std::map<std::string, int> numbers;
    forgetGone(numbers);
    const auto known = numbers.find(path);
    if (known != numbers.end() && sameFile(known->second, path)) return known->second;
    // No O_CLOEXEC: it is meant to reach the programs we start.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return -1;
    if (known == numbers.end()) {
        numbers.emplace(path, fd);
        return fd;
    }
    ::dup2(fd, known->second);
    ::close(fd);
    return known->second;
}

FakeLogFds fakeLogFds(const std::string& log) {
    return {std::to_string(inheritedAppendFd(log)),
            std::to_string(inheritedAppendFd(log + ".started"))};
}

}  // namespace wexlo::support
