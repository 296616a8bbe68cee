#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace wexlo {

// Path rules of the host: "/" on POSIX; "\" (with "/" accepted) on Windows.
extern const char kPathSeparator;

bool isAbsolutePath(std::string_view path);
// Lexical cleaning: repeated separators, "." and resolvable ".." elements
// removed, no trailing separator except at a root, "." for an empty result.
std::string cleanPath(std::string_view path);
// Absolute and cleaned; a relative path is resolved against the working directory.
Result<std::string> absolutePath(std::string_view path);
// The last element; "." for an empty path.
std::string baseName(std::string_view path);
// Everything but the last element, cleaned.
std::string dirName(std::string_view path);
// Elements joined with the separator and cleaned; empty elements are ignored.
std::string joinPath(std::string_view a, std::string_view b);

// From the last "." that has neither "/" nor "\" after it, dot included;
// empty when there is none. The same on every host.
std::string_view extension(std::string_view path);

Result<std::string> currentDir();

// The name a folder made for an archive gets from the archive's name. On
// Windows without trailing dots and spaces, which Explorer can neither open
// nor remove ("data." becomes "data"); unchanged elsewhere.
std::string newFolderName(std::string_view name);
// The Windows rule, on every host: trailing dots and spaces dropped, unless
// nothing would be left, in which case the name stays as it is.
std::string withoutTrailingDotsAndSpaces(std::string_view name);

// The path in the form a program handed it opens as written: on Windows
// absolute and "\\?\"-prefixed, so that "aux.zip" is a file and not the
// device AUX and a trailing dot stays; unchanged elsewhere.
std::string verbatimPath(const std::string& path);

// None, or an ErrorKind::Refused error for a path that holds U+0000: the
// system reads a name only up to there and would act on another path.
Status checkPathText(const char* op, const std::string& path);

// The elements left by lexical cleaning, for the host implementations of
// cleanPath: empty and "." elements dropped, each ".." removed with the
// element before it, ".." at a root dropped, leading ".." of a relative path
// kept. Any character of `separators` separates elements.
std::vector<std::string_view> cleanElements(std::string_view path, bool rooted,
                                            std::string_view separators);

}  // namespace wexlo
