// Several passwords: which failures 7-Zip puts down to the password, and the
// order in which the passwords are tried.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sevenzip/commands.h"

namespace wexlo {
namespace {

TEST(WrongPassword, ToldFromOtherFailures) {
    struct Case {
        const char* name;
        std::string output;
        bool wrong;
    };
    // As 7-Zip 26 (Debian's and the official one) and p7zip 16.02 print them.
    const std::vector<Case> cases = {
        {"zip, either encryption", "ERROR: Wrong password : in/inner/a.txt\n", true},
        {"zip passing the check byte",
         "ERROR: CRC Failed in encrypted file. Wrong password? : in/inner/b.bin\n", true},
        {"7z", "ERROR: Data Error in encrypted file. Wrong password? : in/inner/a.txt\r\n", true},
        {"7z with encrypted names, extracting",
         "ERROR: /in/he.7z\nCannot open encrypted archive. Wrong password?\n"
         "Can't open as archive: 1\n",
         true},
        {"7z with encrypted names, listing",
         "ERROR: /in/he.7z : Cannot open encrypted archive. Wrong password?\n", true},
        {"older 7-Zip, the question after the name",
         "Extracting  a.txt     CRC Failed in encrypted file. Wrong password?\n", true},
        {"older 7-Zip, open error", "Can not open encrypted archive. Wrong password?\n", true},
        {"a cut download",
         "ERROR: /in/cut.7z\n/in/cut.7z\nOpen ERROR: Cannot open the file as [7z] archive\n"
         "ERRORS:\nUnexpected end of archive\n",
         false},
        {"a cut zip with the right password",
         "ERRORS:\nUnexpected end of archive\nERROR: Unexpected end of data : in/inner/b.bin\n",
         false},
        {"damage without encryption", "ERROR: CRC Failed : a.txt\nERROR: Data Error : b.txt\n",
         false},
        {"a full disk", "ERROR: No space left on device : a.txt\n", false},
        {"no password to read", "Enter password (will not be echoed):\nBreak signaled\n", false},
        {"the phrase as a file's name",
         "ERROR: Unexpected end of data : Wrong password\nERROR: Data Error : Wrong password : x\n",
         false},
        {"the phrase inside a word", "ERROR: Wrong passwords.txt is missing\n", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saysWrongPassword(c.output), c.wrong) << c.name;
    }
}

TEST(Passwords, TriedInOrderUntilOneWorks) {
    const Error wrong = makeError("wrong", ErrorKind::WrongPassword);
    const Error refused = makeError("refused", ErrorKind::Refused);
    const Error broken = makeError("broken");
    struct Case {
        const char* name;
        std::vector<std::string> passwords;
        std::optional<size_t> preferred;
        std::map<std::string, Error> failures;  // by password; the others work
        std::vector<std::string> tried;
        std::optional<size_t> used;
        std::string error;  // of the attempt that failed last; empty on success
    };
    const std::vector<Case> cases = {
        {"no passwords: one attempt without", {}, std::nullopt, {}, {""}, std::nullopt, ""},
        {"no passwords, failing", {}, std::nullopt, {{"", wrong}}, {""}, std::nullopt, "wrong"},
        {"the first", {"a", "b"}, std::nullopt, {}, {"a"}, 0, ""},
        {"the third",
         {"a", "b", "c"},
         std::nullopt,
         {{"a", wrong}, {"b", wrong}},
         {"a", "b", "c"},
         2,
         ""},
        {"the preferred first", {"a", "b", "c"}, 2, {}, {"c"}, 2, ""},
        {"then the others in order",
         {"a", "b", "c"},
         1,
         {{"b", wrong}, {"a", wrong}},
         {"b", "a", "c"},
         2,
         ""},
        {"a preferred one no longer there", {"a", "b"}, 5, {{"a", wrong}}, {"a", "b"}, 1, ""},
        {"none fits: the last attempt's error",
         {"a", "b"},
         std::nullopt,
         {{"a", wrong}, {"b", refused}},
         {"a", "b"},
         std::nullopt,
         "refused"},
        {"a refused one is passed over",
         {"a", "b"},
         std::nullopt,
         {{"a", refused}},
         {"a", "b"},
         1,
         ""},
        {"another failure ends the tries",
         {"a", "b", "c"},
         std::nullopt,
         {{"a", wrong}, {"b", broken}},
         {"a", "b"},
         std::nullopt,
         "broken"},
        {"at once", {"a", "b"}, std::nullopt, {{"a", broken}}, {"a"}, std::nullopt, "broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> tried;
        const Result<std::optional<size_t>> got =
            tryPasswords(c.passwords, c.preferred, [&](const std::string& password) -> Status {
                tried.push_back(password);
                const auto it = c.failures.find(password);
                if (it == c.failures.end()) return std::nullopt;
                return it->second;
            });
        EXPECT_EQ(tried, c.tried);
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok()) << got.err->message;
            EXPECT_EQ(got.value, c.used);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.err->message, c.error);
        }
    }
}

}  // namespace
}  // namespace wexlo
