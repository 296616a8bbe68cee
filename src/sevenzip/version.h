#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexlo {

// A 7-Zip release, as its help text names it ("26.03").
struct SevenZipVersion {
    int major = 0;
    int minor = 0;
    std::string text;
};

// The version on the first non-empty line of 7-Zip's help text, which starts
// with "7-Zip" ("7-Zip 26.03 (x64) : ...", "7-Zip [64] 16.02 : ...") or
// "p7zip" ("p7zip Version 16.02 ..."): the first word of that line made of
// digits, a dot and digits. None when the line is not of that kind.
std::optional<SevenZipVersion> helpTextVersion(std::string_view help);

// Releases before 25.00 follow symbolic links in crafted ZIP archives out of
// the target folder (CVE-2025-11001, CVE-2025-11002), and those before 25.01
// still let links write outside it (CVE-2025-55188).
bool isKnownVulnerable(const SevenZipVersion& version);

// Whether the release knows "-snz", which gives extracted files the
// archive's mark of where it came from: 22.00 and later. An older one stops
// at the switch.
bool knowsZoneSwitch(const SevenZipVersion& version);

}  // namespace wexlo
