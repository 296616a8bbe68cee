// Console output on Windows, for files and pipes. (What a real console shows
// cannot be read back under Wine, whose consoles there are headless.)

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "windows/win_test_util.h"

namespace wexlo {
namespace {

using wintest::ScopedStdHandle;

std::string drain(HANDLE readEnd) {
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        out.append(buffer, n);
    return out;
}

TEST(WinConsole, PipesGetTheBytesUnchanged) {
    const std::string text = "2026/09/04 00:00:00 中文 \xFF\xFE ok\nsecond line\n";
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
        {
            ScopedStdHandle redirected(which, writeEnd);
            if (which == STD_OUTPUT_HANDLE) {
                writeStdout(text);
            } else {
                writeStderr(text);
            }
        }
        CloseHandle(writeEnd);
        // No CR before the line feeds, no re-encoding of the invalid bytes.
        EXPECT_EQ(drain(readEnd), text);
        CloseHandle(readEnd);
    }
}

}  // namespace
}  // namespace wexlo
