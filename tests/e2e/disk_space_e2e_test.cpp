// An archive that does not fit on its disk: Debian's 7-Zip against a small
// tmpfs that holds the scan folder.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "e2e/e2e.h"
#include "platform/fs.h"
#include "support/mount.h"

namespace wexlo::support {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(d);
    return names;
}

std::string megabytes(uint64_t bytes, bool roundUp) {
    const uint64_t tenths = (bytes * 10 + (roundUp ? kMiB - 1 : 0)) / kMiB;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

class DiskSpaceE2E : public E2E {
  protected:
    void SetUp() override {
        if (access(kRealSevenZip, X_OK) != 0) GTEST_SKIP() << "no " << kRealSevenZip;
        E2E::SetUp();
        // Incompressible and stored: each archive is as large as its content.
        makeTestDirs(path("src/flat"));
        writeTestFile(path("src/flat/data.bin"), randomBytes(3 * kMiB, 1));
        makeTestDirs(path("src/inner"));
        writeTestFile(path("src/inner/more.bin"), randomBytes(3 * kMiB, 2));
        makeArchive(path("src/flat.zip"), {path("src/flat/*")}, {"-mx0"});
        makeArchive(path("src/inner.zip"), {path("src/inner")}, {"-mx0"});
    }

    // Mounts a tmpfs of that size on the scan folder and puts the user's file
    // and the archives on it.
    std::unique_ptr<ScopedMount> smallDisk(uint64_t bytes) {
        auto disk = std::make_unique<ScopedMount>(path("scan"), "tmpfs", tmpfsSize(bytes));
        if (!disk->failure().empty()) return disk;
        writeTestFile(path("scan/keep.bin"), randomBytes(kMiB, 3));
        for (const char* name : {"flat.zip", "inner.zip"})
            writeTestFile(path("scan/") + name, readTestFile(path("src/") + name));
        return disk;
    }

    DiskSpace spaceOfScan() const {
        const Result<DiskSpace> space = diskSpace(path("scan"));
        EXPECT_TRUE(space.ok());
        return space.value;
    }
};

TEST_F(DiskSpaceE2E, AnArchiveThatDoesNotFitWaitsUntilTheDiskGrows) {
    // 1 MiB of the user's and 6 MiB of archives on 9 MiB: about 2 MiB free,
    // less a reserve of 5 %, for archives of 3 MiB each.
    const std::unique_ptr<ScopedMount> disk = smallDisk(9 * kMiB);
    if (!disk->failure().empty()) GTEST_SKIP() << disk->failure();
    const std::string scan = path("scan");
    const DiskSpace before = spaceOfScan();
    const uint64_t usable = before.availableBytes - before.totalBytes / 20;
    ASSERT_LT(usable, 3 * kMiB);

    std::vector<std::string> log = runOnePass(Settings{});
    for (const char* name : {"flat.zip", "inner.zip"}) {
        EXPECT_TRUE(contains(log, "警告: 磁盘空间不足，暂不解压 " + scan + "/" + name +
                                      "（需要 3.0 MB，可用 " + megabytes(usable, false) +
                                      "），下次扫描时重试"))
            << name;
    }
    EXPECT_EQ(countPrefix(log, "压缩包 "), 0u);
    EXPECT_EQ(countPrefix(log, "解压完成"), 0u);
    EXPECT_EQ(countPrefix(log, "处理 "), 0u);  // no failure reported
    // 7-Zip never ran: nothing was created, and the disk is as it was.
    EXPECT_EQ(namesIn(scan), (std::set<std::string>{"flat.zip", "inner.zip", "keep.bin"}));
    EXPECT_EQ(spaceOfScan().availableBytes, before.availableBytes);
    EXPECT_EQ(readTestFile(scan + "/keep.bin"), randomBytes(kMiB, 3));

    // The next pass, on a larger disk, extracts both.
    ASSERT_TRUE(disk->remount(tmpfsSize(20 * kMiB)));
    log = runOnePass(Settings{});
    EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + scan + "/flat"));
    EXPECT_TRUE(contains(log, "解压完成: inner.zip → " + scan));
    EXPECT_EQ(countPrefix(log, "警告"), 0u);
    EXPECT_EQ(readTestFile(scan + "/flat/data.bin"), randomBytes(3 * kMiB, 1));
    EXPECT_EQ(readTestFile(scan + "/inner/more.bin"), randomBytes(3 * kMiB, 2));
    EXPECT_EQ(readTestFile(scan + "/keep.bin"), randomBytes(kMiB, 3));
}

TEST_F(DiskSpaceE2E, ADiskFilledByAnotherProgramDuringTheRun) {
    // Room enough at the check; then, as 7-Zip starts, another program fills
    // the disk to the last byte.
    const std::unique_ptr<ScopedMount> disk = smallDisk(20 * kMiB);
    if (!disk->failure().empty()) GTEST_SKIP() << disk->failure();
    const std::string scan = path("scan");
    const std::string sevenZip = path("filling7z.sh");
    writeTestFile(sevenZip,
                  "#!/bin/sh\n"
                  // Another program, not held to 7-Zip's size limit.
                  "[ \"$1\" = x ] && (ulimit -f unlimited; dd if=/dev/zero bs=64k 2>/dev/null >&" +
                      std::to_string(inheritedAppendFd(scan + "/filler")) + ")\nexec " +
                      kRealSevenZip + " \"$@\"\n");
    ASSERT_EQ(::chmod(sevenZip.c_str(), 0755), 0);
    Settings settings;
    settings.sevenZip = sevenZip;

    const std::vector<std::string> log = runOnePass(settings);
    EXPECT_TRUE(contains(log, "压缩包 flat.zip 无内部目录，创建子目录 " + scan + "/flat"));
    EXPECT_EQ(countPrefix(log, "处理 " + scan + "/flat.zip 失败: 7z 解压失败: "), 1u);
    EXPECT_EQ(countPrefix(log, "解压完成"), 0u);
    // The next archive finds the disk full and waits.
    EXPECT_TRUE(contains(log, "警告: 磁盘空间不足，暂不解压 " + scan +
                                  "/inner.zip（需要 3.0 MB，可用 0.0 MB），下次扫描时重试"));
    // The temporary folder went; the other program's file and the user's stay.
    EXPECT_EQ(namesIn(scan),
              (std::set<std::string>{"filler", "flat.zip", "inner.zip", "keep.bin"}));
    EXPECT_EQ(readTestFile(scan + "/keep.bin"), randomBytes(kMiB, 3));
}

// A gzip stream of 4 GiB and 65 MiB of zeros, 19 MB packed, whose footer
// (the size modulo 4 GiB) lists it as 65 MiB: made of one deflate piece
// repeated, each ending in a full flush so that none refers to another.
// The footer's CRC is left 0: 7-Zip is stopped long before it reads it.
void writeWrappingGzip(const std::string& path) {
    const char* kWriter = R"(
import struct, sys, zlib
MiB = 1 << 20
piece = zlib.compressobj(1, zlib.DEFLATED, -15)
chunk = piece.compress(bytes(64 * MiB)) + piece.flush(zlib.Z_FULL_FLUSH)
last = zlib.compressobj(1, zlib.DEFLATED, -15)
end = last.compress(bytes(MiB)) + last.flush()
with open(sys.argv[1], "wb") as out:
    out.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
    for _ in range(65):
        out.write(chunk)
    out.write(end)
    out.write(struct.pack("<II", 0, (65 * 64 * MiB + MiB) % (1 << 32)))
)";
    const Result<std::string> run = runProgram("python3", {"-c", kWriter, path}, true);
    ASSERT_FALSE(run.err) << run.value;
}

TEST_F(DiskSpaceE2E, AFileLargerThanItsListingStopsAtTheSpaceItMayTake) {
    // 65 MiB listed fits into the 100 MiB or so left free on 128 MiB; the
    // stream would fill the disk.
    const std::unique_ptr<ScopedMount> disk = smallDisk(128 * kMiB);
    if (!disk->failure().empty()) GTEST_SKIP() << disk->failure();
    const std::string scan = path("scan");
    writeWrappingGzip(scan + "/zeros.gz");
    const DiskSpace before = spaceOfScan();
    const uint64_t usable = before.availableBytes - before.totalBytes / 20;
    ASSERT_GT(usable, 65 * kMiB);
    Settings settings;
    settings.fileTypes = {".gz"};

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::vector<std::string> log = runOnePass(settings);
        // The figures as the check reckons them: more than may be used.
        EXPECT_TRUE(contains(log, "警告: 磁盘空间不足，暂不解压 " + scan + "/zeros.gz（需要 " +
                                      megabytes(usable + 1, true) + "，可用 " +
                                      megabytes(usable, false) + "），下次扫描时重试"))
            << last.err;
        EXPECT_EQ(countPrefix(log, "处理 "), 0u);  // no failure reported
        EXPECT_EQ(countPrefix(log, "解压完成"), 0u);
        // The temporary folder went with what 7-Zip wrote; the disk is as it was.
        EXPECT_EQ(namesIn(scan),
                  (std::set<std::string>{"flat.zip", "inner.zip", "keep.bin", "zeros.gz"}));
        EXPECT_EQ(spaceOfScan().availableBytes, before.availableBytes);
    }
}

}  // namespace
}  // namespace wexlo::support
