/*
 * Checks what is read from the help text of different 7-Zip builds: the version, and the two
 * answers derived from it, isKnownVulnerable() and knowsZoneSwitch(). Each row of one table goes
 * through helpTextVersion() first, and the other two functions are asked only when it found a
 * version.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sevenzip/version.h"

namespace wexlo {
namespace {

TEST(SevenZipVersion, ReadFromTheFirstLineOfTheHelpText) {
    struct Case {
        const char* name;
        std::string help;
        std::optional<std::string> version;  // none: no version read
        bool vulnerable;
        bool zoneSwitch;  // knows "-snz"
    };
    // The rows sit on both sides of each limit: isKnownVulnerable() changes between 25.00 and
    // 25.01, knowsZoneSwitch() between 21.07 and 22.00. Only the first line that is not blank
    // counts, so "Usage: ..." followed by "7-Zip 26.03" gives no version, and 26.02 wins over the
    // p7zip 16.02 below it. In rows without a version the two flags are placeholders that nothing
    // compares.
    const Case cases[] = {
        {"official", "\r\n7-Zip 26.03 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-03-10\r\n",
         "26.03", false, true},
        {"official, last vulnerable", "\n7-Zip 25.00 (x64) : Copyright (c) 1999-2025 Igor Pavlov\n",
         "25.00", true, true},
        {"first fixed release", "7-Zip 25.01 (x64) : Copyright (c) 1999-2025 Igor Pavlov\n",
         "25.01", false, true},
        {"Debian's 7zz", "\n7-Zip (z) 22.01 (x64) : Copyright (c) 1999-2022 Igor Pavlov\n", "22.01",
         true, true},
        {"first with -snz", "\n7-Zip 22.00 (x64) : Copyright (c) 1999-2022 Igor Pavlov\n", "22.00",
         true, true},
        {"last without -snz", "\n7-Zip 21.07 (x64) : Copyright (c) 1999-2021 Igor Pavlov\n",
         "21.07", true, false},
        // p7zip names the release it is built on first, its own version after.
        {"p7zip",
         "\n7-Zip [64] 16.02 : Copyright (c) 1999-2016 Igor Pavlov : 2016-05-21\n"
         "p7zip Version 16.02 (locale=C.UTF-8,Utf16=on,HugeFiles=on,64 bits)\n",
         "16.02", true, false},
        {"p7zip, its own line first", "p7zip Version 9.20 (locale=C,Utf16=off)\n", "9.20", true,
         false},
        {"Debian's p7zip on a newer 7-Zip",
         "\n7-Zip [64] 26.02 : Copyright (c) 1999-2026 Igor Pavlov\np7zip Version 16.02\n", "26.02",
         false, true},
        {"the fake", "\n7-Zip (fake) 24.09 : a stand-in for the tests\n\nUsage: fake7z\n", "24.09",
         true, true},
        {"no help text", "", std::nullopt, false, false},
        {"blank lines only", "\n \r\n\t\n", std::nullopt, false, false},
        {"another program", "\nUsage: 7z <command> [<switches>...]\n7-Zip 26.03\n", std::nullopt,
         false, false},
        {"7-Zip without a version", "\n7-Zip (a) beta : Copyright 1999-2026\n", std::nullopt, false,
         false},
        {"not a number", "7-Zip x.03 1.2.3a 99999.1\n", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        const std::optional<SevenZipVersion> got = helpTextVersion(c.help);
        // ASSERT rather than EXPECT: the lines below dereference both optionals, and this check
        // makes sure that either both hold a value or neither does. A mismatch ends the whole
        // test, later rows included.
        ASSERT_EQ(got.has_value(), c.version.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->text, *c.version) << c.name;
        EXPECT_EQ(isKnownVulnerable(*got), c.vulnerable) << c.name;
        EXPECT_EQ(knowsZoneSwitch(*got), c.zoneSwitch) << c.name;
    }
}

}  // namespace
}  // namespace wexlo
