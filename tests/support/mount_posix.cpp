/*
 * Mounts in the constructor and unmounts in the destructor, with failure_ as the shared record of
 * whether there is a mount to change or undo.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/mount.h"

namespace wexlo::support {

ScopedMount::ScopedMount(const std::string& dir, const std::string& type,
                         const std::string& options)
    : dir_(dir) {
    if (::geteuid() != 0) {
        failure_ = "mounting a " + type + " needs root";
    } else if (::mount(type.c_str(), dir.c_str(), type.c_str(), 0, options.c_str()) != 0) {
        failure_ = "mount -t " + type + " is not allowed here: " + std::strerror(errno);
    }
}

ScopedMount::~ScopedMount() {
    // Without this, a failed mount would lead to unmounting something this object did not mount.
    if (!failure_.empty()) return;
    // A program the test started may still be letting go of the folder.
    for (int i = 0; i < 50; ++i) {
        // Only EBUSY is retried, for about five seconds (50 times 100 ms); after that the mount is
        // detached lazily.
        if (::umount2(dir_.c_str(), 0) == 0 || errno != EBUSY) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::umount2(dir_.c_str(), MNT_DETACH);
}

// Returns false without a system call when the first mount failed.
bool ScopedMount::remount(const std::string& options) {
    return failure_.empty() &&
           ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0;
}

std::string tmpfsSize(uint64_t bytes) {
    return "size=" + std::to_string(bytes);
}

}  // namespace wexlo::support
