#pragma once

// ZIP archives whose names a Chinese Windows wrote in its code page (936).

#include <optional>
#include <string>
#include <vector>

namespace wexlo::support {

struct ZipEntry {
    std::string name;                    // UTF-8; a folder's ends with "/"
    std::optional<std::string> content;  // none for a folder
    bool utf8Flag = false;               // the name in UTF-8 with the flag
    // Without the flag, the name in this Python codec: "gbk" (code page 936)
    // or "utf-8", as Linux tools write it.
    std::string codec = "gbk";
    bool unixHost = false;  // made by Unix instead of FAT
};

inline ZipEntry zipFile(std::string name, std::string content) {
    return {std::move(name), std::move(content)};
}
inline ZipEntry zipFolder(std::string name) {
    return {std::move(name), std::nullopt};
}
inline ZipEntry utf8ZipFile(std::string name, std::string content) {
    return {std::move(name), std::move(content), true};
}

// Writes the archive as Windows' own compressor does on a Chinese system:
// each name in code page 936 without the UTF-8 flag, made by FAT (unless the
// entries say otherwise). Python's
// zipfile writes it with ASCII names of the same length, whose bytes are then
// replaced in the local headers and the central directory.
void writeLegacyZip(const std::string& path, const std::vector<ZipEntry>& entries);

// Several archives in one go: Python takes a while to start.
struct LegacyZip {
    std::string path;
    std::vector<ZipEntry> entries;
};
void writeLegacyZips(const std::vector<LegacyZip>& archives);

}  // namespace wexlo::support
