/*
 * Fixtures for tests on disk: a uniquely named temporary folder that lives as long as its object,
 * and helpers that fill, read and open what lies below it. Paths joined onto the folder use the
 * platform's own separator and go to the helpers as plain strings. Failed writes, reads and opens
 * are reported through GoogleTest, so callers need no error handling of their own.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace wexlo::support {

TempDir::TempDir() {
    std::random_device random;
    for (;;) {
        const fs::path candidate =
            fs::temp_directory_path() / ("wexlo-test-" + std::to_string(random()));
        std::error_code ec;
        // True only when this call made the folder, so a name already taken leads to another draw
        // and two fixtures never share one.
        if (fs::create_directory(candidate, ec)) {
            // Canonical, so that tests compare against the paths the program prints.
            path_ = fs::canonical(candidate).string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken its own rights to the folder away, which would stop the removal.
    // Errors go into ec because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
#ifdef _WIN32
    // Windows paths the way the program writes them, so tests can compare.
    std::string native(relative);
    std::replace(native.begin(), native.end(), '/', '\\');
    return path_ + "\\" + native;
#else
    return path_ + "/" + std::string(relative);
#endif
}

void writeTestFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string readTestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void makeTestDirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    ASSERT_FALSE(ec) << "cannot create " << path << ": " << ec.message();
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

DirHandle openTestDir(const std::string& path) {
    Result<DirHandle> dir = openDir(path);
    EXPECT_TRUE(dir.ok()) << path << ": " << (dir.ok() ? "" : dir.err->message);
    return std::move(dir.value);
}

}  // namespace wexlo::support
