#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "sevenzip/legacy_names.h"
#include "sevenzip/listing.h"

namespace wexlo {

enum class EntryKind : unsigned char { File, Folder };

// How 7-Zip turns an entry's path into a place below the output folder.
enum class NameRules { Posix, Windows };

// The rules of the host Wexlo runs on.
NameRules hostNameRules();

// Where 7-Zip writes the entry, relative to the output folder, its elements
// joined with the host's separator. 7-Zip drops empty, "." and ".." elements
// and a leading separator (on Windows also a drive prefix). On Windows it
// writes each character no Windows name can hold (below U+0020 and
// <>:"|?*) and each trailing dot and space as "_", and puts "_" before a
// device name (CON, PRN, AUX, NUL, COM0-9 and LPT0-9, with any extension).
// `entryPath` must be the name as 7-Zip read it: a code page's stand-in for a
// character it lacks is taken for the character it shows. None where the
// place is in doubt: a "\" on POSIX, a drive-relative or UNC path on
// Windows, U+FFFD, or nothing left.
std::optional<std::string> outputPathOf(std::string_view entryPath, NameRules rules);

// The entries of one archive, each with its place below the output folder and
// its kind, in listing order. Kept for every archive a pass finds, so they are
// stored compactly: each path as the length it shares with the one before it
// and the rest.
class ArchiveEntries {
  public:
    void add(EntryKind kind, std::string_view path);
    size_t size() const { return count_; }
    // Bytes held, for the memory figures.
    size_t bytes() const { return data_.capacity() + last_.capacity(); }
    void shrink();

    // Calls visit(kind, path) for each entry in order while it returns true;
    // returns whether every call did.
    template <typename Visit>
    bool allOf(Visit visit) const;

  private:
    std::string data_;  // per entry: kind, shared length (7 bits a byte), rest, NUL
    std::string last_;  // the path added last, while entries are added
    size_t count_ = 0;
};

// A folder of the extraction whose place at the destination is taken by
// something that is not a real folder on the same device: its entries stay
// out.
struct BlockedFolder {
    std::string path;    // the taken place
    const char* what;    // what is there: "链接", "文件", "另一个文件系统的挂载点"
    FileStamp stamp;     // of what is there, itself, when it was met
    size_t entries = 0;  // the folder and everything in it
};

// What an archive's bare listing shows.
struct ArchiveListing {
    // Spelled out so that a listing may be written with its first fields only.
    ArchiveListing(bool folder = false, std::shared_ptr<const ArchiveEntries> listed = nullptr,
                   std::optional<uint64_t> total = std::nullopt,
                   std::shared_ptr<const ConvertedNames> converted = nullptr,
                   std::optional<size_t> used = std::nullopt,
                   std::optional<int> nameCodePage = std::nullopt)
        : hasFolder(folder),
          entries(std::move(listed)),
          totalSize(total),
          names(std::move(converted)),
          password(used),
          codePage(nameCodePage) {}

    bool hasFolder = false;
    // Its entries, when every line could be read exactly and every place is
    // certain; otherwise none.
    std::shared_ptr<const ArchiveEntries> entries;
    // The sum of the sizes its entries list, what 7-Zip writes; none when a
    // file's size is not shown or a line cannot be read.
    std::optional<uint64_t> totalSize;
    // The names converted from the archive's code page (hasFolder and
    // entries show them converted already); none when every name stays as
    // 7-Zip writes it.
    std::shared_ptr<const ConvertedNames> names;
    // The index in Config::Password of the password that listed the archive
    // or last extracted it, which is tried first the next time.
    std::optional<size_t> password;
    // The code page 7-Zip is told to read the names in ("-mcp="), when its
    // own would be wrong: on Windows, for a ZIP from a system of another
    // language. The listing was made with it already.
    std::optional<int> codePage;
    // The folders of its last extraction whose places were taken; none when
    // every folder found its place.
    std::shared_ptr<const std::vector<BlockedFolder>> blocked;
};

// The entries of a bare listing, its names UTF-8: none when a line is not of
// the listing's shape, an entry's kind is not shown, or a place is in doubt.
std::optional<ArchiveEntries> listingEntries(const BareListing& listing, NameRules rules);

// The sum of the sizes a bare listing shows for its entries; folders count
// nothing. None when a file's size is blank (some formats, such as bzip2, do
// not store it), when a blank line of attributes leaves an entry without size
// in doubt, or when a line is not of the listing's shape.
std::optional<uint64_t> listedTotalSize(const BareListing& listing);

template <typename Visit>
bool ArchiveEntries::allOf(Visit visit) const {
    std::string path;
    for (size_t i = 0; i < data_.size();) {
        const auto kind = static_cast<EntryKind>(data_[i++]);
        size_t shared = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(data_[i++]);
            shared |= static_cast<size_t>(byte & 0x7F) << shift;
            if (byte < 0x80) break;
        }
        const size_t end = data_.find('\0', i);
        path.resize(shared);
        path.append(data_, i, end - i);
        i = end + 1;
        if (!visit(kind, std::string_view(path))) return false;
    }
    return true;
}

}  // namespace wexlo
