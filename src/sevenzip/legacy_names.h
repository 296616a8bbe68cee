#pragma once

// ZIP archives from Windows store their names in the system's code page
// without the UTF-8 flag: 936 on a Chinese system, 932 on a Japanese one, and
// so on (codepage_choice.h). 7-Zip on Windows reads them in its own system's
// code page unless told another; on Linux it writes the bytes as they are,
// which no UTF-8 system shows. Such names are converted to UTF-8 as the files
// are moved in.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dir_handle.h"
#include "sevenzip/listing.h"

namespace wexlo {

// Whether the bare listing may show a name in another encoding than UTF-8:
// only then is the archive listed once more for its names' flags.
bool showsNonUtf8Name(std::string_view bareListing);

// Whether the file starts as a ZIP archive does (its head, 8 bytes are enough).
bool hasZipHead(std::string_view head);

// Whether the archive's names are taken as written in a code page: some
// entry without the UTF-8 flag has a name that is not valid UTF-8. Decided
// for the whole archive: a short name in 936 can be valid UTF-8 by accident
// (一 is D2 BB, which UTF-8 reads as һ).
bool namesInACodePage(const std::vector<ListedName>& names);

// The distinct elements of the names NameConversion::of converts, as their
// bytes: what the archive's code page is chosen by. Empty when its names are
// not taken as written in a code page.
std::vector<std::string> namesToConvert(const std::vector<ListedName>& names);

// Whether a name NameConversion::of converts was written on Unix: 7-Zip on
// Windows reads those as UTF-8 unless it is told a code page.
bool convertsUnixName(const std::vector<ListedName>& names);

// Names that 7-Zip read in code page 28591 back to their bytes: every entry
// without the UTF-8 flag or a Unicode path field (whose names are Unicode).
// Latin-1 gives each byte a character of its own, so a listing on Windows
// shows the bytes as they are in the archive, as one on POSIX does.
void latin1ToBytes(std::vector<ListedName>& names);

// The converted names of one archive's elements, by the path 7-Zip writes
// them to below the output folder (elements joined with the host's
// separator, as the bytes came out of the archive).
class ConvertedNames {
  public:
    // The UTF-8 name of the last element of `rawPath`; none when it keeps
    // the name 7-Zip gave it.
    std::optional<std::string_view> nameOf(std::string_view rawPath) const;
    size_t size() const { return names_.size(); }
    bool empty() const { return names_.empty(); }

  private:
    friend struct NameConversion;
    std::unordered_map<std::string, std::string> names_;
};

// An archive's names taken as written in its code page.
struct NameConversion {
    // Each listed path that changes, with its converted form.
    std::unordered_map<std::string, std::string> listedPaths;
    ConvertedNames onDisk;

    // Every entry without the UTF-8 flag and with a name that is not plain
    // ASCII has each element of its path decoded; an element that does not
    // decode keeps its bytes. An entry whose name 7-Zip took as UTF-8 (from
    // Info-ZIP's Unicode path field, or written on Unix, as 7-Zip on Windows
    // does) keeps a name that is valid UTF-8. A folder that also holds such
    // kept names keeps its own. Nothing when the archive's names are not
    // taken as written in a code page.
    static NameConversion of(const std::vector<ListedName>& names, NameDecoder decode);
};

// Gives each entry of the bare listing whose path the conversion changes its
// converted path, so that every rule read from it sees the converted names.
void convertListedPaths(BareListing& listing, const NameConversion& conversion);

}  // namespace wexlo
