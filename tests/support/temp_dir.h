#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/dir_handle.h"

namespace wexlo::support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a relative path.
    std::string operator/(std::string_view relative) const;

  private:
    std::string path_;
};

// Small file helpers for fixtures; they fail the current test on error.
void writeTestFile(const std::string& path, std::string_view content);
std::string readTestFile(const std::string& path);
bool pathExists(const std::string& path);
void makeTestDirs(const std::string& path);
// The folder, opened as Wexlo opens one; a failure fails the test.
DirHandle openTestDir(const std::string& path);
// n bytes that do not compress, the same for the same seed.
std::string randomBytes(size_t n, unsigned seed);

}  // namespace wexlo::support
