#include "sevenzip/legacy_names.h"

#include <algorithm>
#include <unordered_set>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace wexlo {

namespace {

// Calls visit(piece, element, rawPath) for each "/"-separated piece of a
// listed path: `element` tells whether 7-Zip writes the piece as an element
// of the path on disk (empty, "." and ".." pieces it drops), and `rawPath` is
// the path on disk up to and including it. On Linux 7-Zip keeps a "\" in a
// name; a GBK character may end in that byte.
template <typename Visit>
void forEachPiece(std::string_view listedPath, Visit visit) {
    std::string rawPath;
    size_t start = 0;
    while (start <= listedPath.size()) {
        size_t end = listedPath.find('/', start);
        if (end == std::string_view::npos) end = listedPath.size();
        const std::string_view piece = listedPath.substr(start, end - start);
        start = end + 1;
        const bool element = !piece.empty() && piece != "." && piece != "..";
        if (element) {
            if (!rawPath.empty()) rawPath += kPathSeparator;
            rawPath += piece;
        }
        visit(piece, element, std::string_view(rawPath));
    }
}

// Whether the entry's name is read from the archive's code page.
bool isConverted(const ListedName& name) {
    if (name.utf8Flag || isAscii(name.path)) return false;
    // 7-Zip took the name from Info-ZIP's Unicode path field, or (on Windows)
    // reads a name written on Unix as UTF-8 when it is valid UTF-8.
    return !((name.unicodePathField || name.unixHost) && isValidUtf8(name.path));
}

}  // namespace

bool showsNonUtf8Name(std::string_view bareListing) {
    // 7-Zip's own words are ASCII or UTF-8: other bytes come from a name.
    return !isValidUtf8(bareListing);
}

bool hasZipHead(std::string_view head) {
    // A local file header, or the marker of a split archive before one.
    if (head.starts_with("PK\x03\x04")) return true;
    return (head.starts_with("PK\x07\x08") || head.starts_with("PK00")) &&
           head.substr(4).starts_with("PK\x03\x04");
}

bool namesInACodePage(const std::vector<ListedName>& names) {
    return std::any_of(names.begin(), names.end(), [](const ListedName& name) {
        return !name.utf8Flag && !isValidUtf8(name.path);
    });
}

std::vector<std::string> namesToConvert(const std::vector<ListedName>& names) {
    std::vector<std::string> out;
    if (!namesInACodePage(names)) return out;
    std::unordered_set<std::string> seen;
    for (const ListedName& name : names) {
        if (!isConverted(name)) continue;
        forEachPiece(name.path, [&](std::string_view piece, bool element, std::string_view) {
            if (element && !isAscii(piece) && seen.emplace(piece).second) out.emplace_back(piece);
        });
    }
    return out;
}

bool convertsUnixName(const std::vector<ListedName>& names) {
    return namesInACodePage(names) &&
           std::any_of(names.begin(), names.end(),
                       [](const ListedName& name) { return name.unixHost && isConverted(name); });
}

void latin1ToBytes(std::vector<ListedName>& names) {
    for (ListedName& name : names) {
        if (name.utf8Flag || name.unicodePathField) continue;
        std::string bytes;
        bool latin1 = true;
        for (size_t i = 0; i < name.path.size() && latin1;) {
            const char32_t c = decodeRune(name.path, i);
            latin1 = c <= 0xFF;
            bytes += static_cast<char>(c);
        }
        if (latin1) name.path = std::move(bytes);
    }
}

std::optional<std::string_view> ConvertedNames::nameOf(std::string_view rawPath) const {
    const auto it = names_.find(std::string(rawPath));
    if (it == names_.end()) return std::nullopt;
    return std::string_view(it->second);
}

NameConversion NameConversion::of(const std::vector<ListedName>& names, NameDecoder decode) {
    NameConversion conversion;
    if (!namesInACodePage(names)) return conversion;
    std::unordered_map<std::string, std::string>& converted = conversion.onDisk.names_;
    // Paths on disk that an entry read another way names too: one folder on
    // disk can take one name only, and the one it has is right for those.
    std::unordered_set<std::string> kept;
    for (const ListedName& name : names) {
        const bool convert = isConverted(name);
        forEachPiece(name.path, [&](std::string_view piece, bool element, std::string_view raw) {
            if (!element || isAscii(piece)) return;
            if (!convert) {
                kept.emplace(raw);
                return;
            }
            if (converted.contains(std::string(raw))) return;
            std::optional<std::string> decoded = decode(piece);
            if (decoded && *decoded != piece) converted.emplace(raw, std::move(*decoded));
        });
    }
    for (const std::string& raw : kept)
        converted.erase(raw);

    for (const ListedName& name : names) {
        std::string path;
        bool changed = false;
        bool first = true;
        forEachPiece(name.path, [&](std::string_view piece, bool element, std::string_view raw) {
            if (!first) path += '/';
            first = false;
            const std::optional<std::string_view> to =
                element ? conversion.onDisk.nameOf(raw) : std::nullopt;
            path += to.value_or(piece);
            changed = changed || to.has_value();
        });
        if (changed) conversion.listedPaths.emplace(name.path, std::move(path));
    }
    return conversion;
}

void convertListedPaths(BareListing& listing, const NameConversion& conversion) {
    if (conversion.listedPaths.empty()) return;
    // Converted on POSIX only, where a carriage return ending a line is the
    // name's: the path is looked up as 7-Zip writes it there.
    for (ListedEntry& entry : listing.entries) {
        const auto it = conversion.listedPaths.find(std::string(entry.path));
        if (it != conversion.listedPaths.end()) renameListed(listing, entry, it->second);
    }
}

}  // namespace wexlo
