// Wexlo's own folder renamed while Wexlo runs, which only POSIX allows (on
// Windows the working directory of a running program cannot be renamed).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pass/extract.h"
#include "pass/state.h"
#include "support/memory_host.h"

namespace wexlo {
namespace {

using support::MemoryDisk;

TEST(OwnFolder, RenamedWhileSevenZipRunsItsRecordsAreStillFlushedBeforeTheMove) {
    support::MemoryHost fake;
    const std::string own = MemoryDisk::at("wexlo");
    const std::string renamed = MemoryDisk::at("wexlo-renamed");
    const std::string archive = MemoryDisk::at("in/a.zip");
    fake.disk.addFile(archive, "archive bytes");
    support::ScriptedArchive scripted;
    scripted.entries = {support::fileEntry("a.txt", "a")};
    scripted.whileExtracting = [&](std::chrono::milliseconds) {
        if (fake.disk.exists(own)) fake.disk.rename(own, renamed);
    };
    fake.sevenZip.setDefault(scripted);
    Config cfg;
    cfg.SevenZipPath = fake.sevenZip.program();
    cfg.FileTypes = {".zip"};
    cfg.FileStableSeconds = 0;

    // The records as the batch's flush left them, seen at the next write of
    // them, which marks the members as being moved in.
    bool flushed = false;
    std::optional<bool> recordOnTheDisk;
    fake.disk.beforeCall({"flushWritten"}, [&] { flushed = true; });
    for (int n = 1; n <= 4; ++n) {
        fake.disk.beforeCall({"replaceFileAt", std::nullopt, n}, [&] {
            if (!flushed || recordOnTheDisk) return;
            const std::vector<std::string> left = fake.disk.unflushed(renamed);
            recordOnTheDisk =
                std::find(left.begin(), left.end(), "wexlo-pending.json") == left.end();
        });
    }
    ExtractionState state(fake.host);
    RunContext ctx;
    ASSERT_EQ(extractArchiveInBatch(ctx, archive, cfg, state), std::nullopt);
    completeBatch(cfg, state);
    EXPECT_TRUE(fake.disk.exists(renamed));
    ASSERT_TRUE(recordOnTheDisk.has_value());
    EXPECT_TRUE(*recordOnTheDisk);
    EXPECT_EQ(fake.disk.read(MemoryDisk::at("in/a/a.txt")), "a");
}

}  // namespace
}  // namespace wexlo
