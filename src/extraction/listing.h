#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/process.h"

namespace wexlo {

// Lines of this many bytes or more stop the listing with an error.
constexpr size_t kMaxListingLine = 65536;

// The listing rule: does a bare 7-Zip listing ("l -ba") show an entry inside a
// folder? The error is the line reader's, for an overlong line. `leadBytes`
// are those of the double-byte code page the listing is written in, if any:
// the byte after one of them belongs to the same character and is never a
// separator or white space.
Result<bool> listingHasFolder(std::string_view output, const LeadBytes& leadBytes = {});

// One file of a detailed listing ("l -slt"): its path as stored in the
// archive, its size and, when the format keeps one, its CRC-32.
struct ListedFile {
    std::string path;
    int64_t size = 0;
    std::optional<uint32_t> crc;

    bool operator==(const ListedFile&) const = default;
};

// The files of a detailed listing: blocks of "Key = Value" lines separated by
// empty lines. Folders, and entries whose size is not given, are left out.
std::vector<ListedFile> listedFiles(std::string_view output);

}  // namespace wexlo
