#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <functional>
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

// Turns text in a code page into UTF-8; none when it does not decode.
using NameDecoder = std::function<std::optional<std::string>(std::string_view)>;

// One entry of a bare listing, as the listing's record keeps it.
struct ListedEntry {
    // As 7-Zip writes it on POSIX, where a carriage return that ended its
    // line is the path's last character (listedPath drops it).
    std::string_view path;
    uint64_t size = 0;       // the size shown; UINT64_MAX for one beyond 64 bits
    uint32_t columns = 0;    // bytes of the line before the path, at most kMaxListingLine
    char kind = ' ';         // the first attribute: 'D' a folder, ' ' not shown, else a file
    bool sizeShown = false;  // false when the size column is blank
    bool separator = false;  // the listing rule finds "/" or "\" in the path
    bool tooLong = false;    // its line has kMaxListingLine bytes or more
};

// A bare listing ("l -ba") read once, line by line through OutputLines: what
// every rule about it reads (the listing rule, the entries, the total size,
// the names in doubt) and the conversions of its names change. Its views
// point into the text it was read from and into its own paths; it moves but
// is never copied.
struct BareListing {
    BareListing() = default;
    BareListing(BareListing&&) = default;
    BareListing& operator=(BareListing&&) = default;
    BareListing(const BareListing&) = delete;
    BareListing& operator=(const BareListing&) = delete;

    // The lines of the bare listing's shape, in order.
    std::vector<ListedEntry> entries;
    // Whether some line that is not empty has another shape.
    bool otherLines = false;
    // Whether some line is a carriage return alone: empty where the carriage
    // return is the line end's, of another shape where it is a name's.
    bool loneCarriageReturn = false;
    // The first line of another shape that decides the listing rule (one
    // that shows a folder, or one too long to read) and how many entries
    // come before it; none when no such line does.
    struct Decisive {
        bool tooLong = false;
        size_t entriesBefore = 0;
    };
    std::optional<Decisive> decisiveOther;
    // Whether the paths are UTF-8 text, as the entries and the names' checks
    // need them: false when the listing's code page does not decode them.
    bool namesAreText = true;
    // Paths given to entries after the reading, which their views point into.
    std::forward_list<std::string> ownPaths;
};

// Reads 7-Zip's bare listing. `leadBytes` are those of the double-byte
// code page the listing is written in, if any: the byte after one of them
// belongs to the same character and is never a separator or white space.
BareListing readBareListing(std::string_view output, const LeadBytes& leadBytes = {});

// The path as 7-Zip writes it on Windows, where a carriage return ending its
// line is the line end's.
std::string_view listedPath(const ListedEntry& entry);

// The listing rule: does the bare listing show an entry inside a folder? A
// line whose first byte is "D" does. A line of the bare listing's shape does
// when its path has a separator ("/" or "\") anywhere; any other line when
// it has at least four parts separated by white space and the last of them
// has a separator. The lines are read in order up to the first that decides:
// a line of kMaxListingLine bytes or more stops the reading with an error.
Result<bool> listingHasFolder(const BareListing& listing);

// Gives the entry another path, UTF-8 (a name converted from the archive's
// code page), as if 7-Zip had listed it: the listing rule reads that path.
void renameListed(BareListing& listing, ListedEntry& entry, std::string path);

// The paths as UTF-8 text, decoded from the code page the listing was
// written in; the listing rule still reads them as they were written. False
// when one of them does not decode.
bool decodeListedPaths(BareListing& listing, const NameDecoder& decode);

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
