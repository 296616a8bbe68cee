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

// One line of 7-Zip's bare listing ("l -ba"): date and time (19 characters,
// blank when unknown), attributes (5, blank when unknown), size and packed
// size (numbers right-aligned in 12 characters, blank when unknown, wider when
// the number is), each after one space; then two spaces and the entry's path,
// which is all the rest of the line, white space included.
struct BareEntry {
    std::string_view attributes;
    std::string_view size;  // its digits; empty when blank
    std::string_view path;
};

// The entry of a line that has exactly that shape; none for any other line.
std::optional<BareEntry> bareListingEntry(std::string_view line);

// The listing rule: does a bare 7-Zip listing ("l -ba") show an entry inside a
// folder? A line whose first byte is "D" does. A line of the bare listing's
// shape does when its path has a separator ("/" or "\") anywhere; any other
// line when it has at least four parts separated by white space and the last
// of them has a separator. The error is the line reader's, for an overlong
// line. `leadBytes` are those of the double-byte code page the listing is
// written in, if any: the byte after one of them belongs to the same
// character and is never a separator or white space.
Result<bool> listingHasFolder(std::string_view output, const LeadBytes& leadBytes = {});

// What a detailed listing ("l -slt -ba") of a ZIP archive shows about how an
// entry's name was read: its path as 7-Zip printed it, whether the entry
// carries the UTF-8 flag ("Characteristics" has "UTF8") or Info-ZIP's Unicode
// path field ("up"), from which 7-Zip then takes the name, and whether it
// was written on Unix ("Host OS = Unix").
struct ListedName {
    std::string path;
    bool utf8Flag = false;
    bool unicodePathField = false;
    bool unixHost = false;

    bool operator==(const ListedName&) const = default;
};

// The entries of a detailed listing, in its order.
std::vector<ListedName> listedNames(std::string_view output);

}  // namespace wexlo
