#pragma once

// A small file system mounted for one test (POSIX, as root), so that a test
// can fill a disk to the last byte without touching the machine's own.

#include <cstdint>
#include <string>

namespace wexlo::support {

// Mounts a file system of the type ("tmpfs", "ramfs") with the options on the
// folder for the life of the object, and unmounts it on every way out.
class ScopedMount {
  public:
    ScopedMount(const std::string& dir, const std::string& type, const std::string& options);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    // Empty when mounted; otherwise why not, for the test's skip message.
    const std::string& failure() const { return failure_; }
    // Mounts it again with other options, such as a tmpfs's new size.
    bool remount(const std::string& options);

  private:
    std::string dir_;
    std::string failure_;
};

// The mount option that makes a tmpfs this many bytes large.
std::string tmpfsSize(uint64_t bytes);

}  // namespace wexlo::support
