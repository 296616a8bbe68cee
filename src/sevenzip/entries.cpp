#include "sevenzip/entries.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/fs.h"
#include "platform/path.h"
#include "sevenzip/listing.h"

namespace wexlo {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9, with any extension and
// spaces before it: the system opens a device for them, so 7-Zip writes such
// an entry with "_" in front.
bool isDeviceName(std::string_view element) {
    std::string stem(element.substr(0, element.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '0' && stem[3] <= '9';
}

// The name 7-Zip gives an element of an entry's path on Windows: each
// character no Windows name can hold becomes "_", then each trailing dot and
// space, and a device name gets "_" in front.
std::string windowsElement(std::string_view element) {
    std::string name(element);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i)
        name[i - 1] = '_';
    if (isDeviceName(name)) name.insert(0, 1, '_');
    return name;
}

}  // namespace

NameRules hostNameRules() {
    return kPathSeparator == '\\' ? NameRules::Windows : NameRules::Posix;
}

std::optional<std::string> outputPathOf(std::string_view entryPath, NameRules rules) {
    const bool windows = rules == NameRules::Windows;
    if (entryPath.find('\0') != std::string_view::npos ||
        entryPath.find(kReplacementCharacter) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view separators = "/";
    if (windows) {
        separators = "/\\";
        // "C:\\" or "C:/".
        if (entryPath.size() >= 3 && isDriveLetter(entryPath[0]) && entryPath[1] == ':' &&
            separators.find(entryPath[2]) != std::string_view::npos) {
            entryPath.remove_prefix(2);
        }
        // "\\server\share" or "\\?\": a form 7-Zip may read in more than one way.
        if (entryPath.size() >= 2 && separators.find(entryPath[0]) != std::string_view::npos &&
            separators.find(entryPath[1]) != std::string_view::npos) {
            return std::nullopt;
        }
        // "C:x", relative to a drive's own current folder: not a name.
        if (entryPath.size() >= 2 && isDriveLetter(entryPath[0]) && entryPath[1] == ':')
            return std::nullopt;
    } else if (entryPath.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string path;
    path.reserve(entryPath.size());
    size_t start = 0;
    while (start <= entryPath.size()) {
        // A byte at a time: find_first_of looks each byte up in the set by a call.
        size_t end = start;
        while (end < entryPath.size() && entryPath[end] != '/' &&
               !(windows && entryPath[end] == '\\')) {
            ++end;
        }
        const std::string_view element = entryPath.substr(start, end - start);
        start = end + 1;
        if (element.empty() || element == "." || element == "..") continue;
        if (!path.empty()) path += windows ? '\\' : '/';
        if (windows) {
            path += windowsElement(element);
        } else {
            path += element;
        }
    }
    if (path.empty()) return std::nullopt;
    return path;
}

void ArchiveEntries::add(EntryKind kind, std::string_view path) {
    const size_t limit = std::min(path.size(), last_.size());
    size_t shared = 0;
    while (shared < limit && path[shared] == last_[shared])
        ++shared;
    data_ += static_cast<char>(kind);
    for (size_t n = shared;; n >>= 7) {
        if (n < 0x80) {
            data_ += static_cast<char>(n);
            break;
        }
        data_ += static_cast<char>(0x80 | (n & 0x7F));
    }
    data_.append(path.substr(shared));
    data_ += '\0';
    last_.assign(path);
    ++count_;
}

void ArchiveEntries::shrink() {
    data_.shrink_to_fit();
    last_.clear();
    last_.shrink_to_fit();
}

std::optional<ArchiveEntries> listingEntries(const BareListing& listing, NameRules rules) {
    const bool windows = rules == NameRules::Windows;
    // Where a carriage return is a name's, a line of it alone is no entry.
    if (listing.otherLines || (!windows && listing.loneCarriageReturn)) return std::nullopt;
    ArchiveEntries entries;
    for (const ListedEntry& entry : listing.entries) {
        if (entry.kind == ' ') return std::nullopt;
        const std::optional<std::string> path =
            outputPathOf(windows ? listedPath(entry) : entry.path, rules);
        if (!path) return std::nullopt;
        entries.add(entry.kind == 'D' ? EntryKind::Folder : EntryKind::File, *path);
    }
    entries.shrink();
    return entries;
}

std::optional<uint64_t> listedTotalSize(const BareListing& listing) {
    if (listing.otherLines) return std::nullopt;
    uint64_t total = 0;
    for (const ListedEntry& entry : listing.entries) {
        if (entry.kind == 'D') continue;
        // Blank attributes with a size: a folder shows none, so a file.
        if (!entry.sizeShown) return std::nullopt;
        // More than 64 bits hold: no file system takes that much anyway.
        if (__builtin_add_overflow(total, entry.size, &total))
            total = std::numeric_limits<uint64_t>::max();
    }
    return total;
}

}  // namespace wexlo
