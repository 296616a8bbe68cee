/*
 * Builds the folder trees, archive paths and listing texts that the benchmarks run over. makeTree
 * creates each folder and hands it to fillDir, which names the files with fileName and creates
 * them through makeFileAt and makeDirAt. One running number passes through all of this by
 * reference, so it never starts over in a new folder. The root must already exist and hold none of
 * the generated names: an entry that is already there counts as an error, and the first error ends
 * the build.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/errno_posix.h"

namespace wexlo::bench {

namespace {

// Taken in turn by successive archives: number 0 gets .zip, 100 .RAR, 200 .Zip, 300 .rar, and 400
// starts over.
constexpr std::array<const char*, 4> kArchiveExtensions = {".zip", ".RAR", ".Zip", ".rar"};

// Everyday names, a few with spaces or Chinese, some whose extension only
// resembles an archive's.
constexpr std::array<const char*, 9> kOtherNames = {
    "IMG_%07ld.JPG",    "report %ld (final).pdf", "notes-%ld.txt",
    "数据导出_%ld.csv", "backup-%ld.zip.part",    "setup_%ld.zipx",
    "README%ld",        "movie.%ld.mkv",          "library-%ld.tar.gz",
};

// The index must not be negative, since it also selects the pattern. It is part of each name, so
// no two names in a tree collide: 0 gives archive-0000000.zip, 1 gives "report 1 (final).pdf", 9
// gives IMG_0000009.JPG.
std::string fileName(long index, bool& isArchive) {
    char name[64];
    isArchive = index % 100 == 0;
    if (isArchive) {
        std::snprintf(name, sizeof name, "archive-%07ld%s", index,
                      kArchiveExtensions[(index / 100) % kArchiveExtensions.size()]);
    } else {
        std::snprintf(name, sizeof name, kOtherNames[index % kOtherNames.size()], index);
    }
    return name;
}

// Closes the descriptor on every way out.
struct DirFd {
    int fd;
    explicit DirFd(int f) : fd(f) {}
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    ~DirFd() {
        if (fd >= 0) ::close(fd);
    }
};

// `name` is resolved against `parent`, or is a whole path when `parent` is AT_FDCWD; `shown`
// serves only the error text.
Status makeDirAt(int parent, const std::string& name, const std::string& shown) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0) return errnoError("mkdir", shown);
    return std::nullopt;
}

Status makeFileAt(int parent, const std::string& name, const std::string& shown) {
    // O_EXCL turns a name that is already taken into an error, so the counts kept by the callers
    // match files really created.
    const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errnoError("create", shown);
    ::close(fd);
    return std::nullopt;
}

// The files of one folder, numbered on from `next`.
Status fillDir(const std::string& path, const TreeShape& shape, long& next, TreeCounts& counts) {
    // Held open for the whole folder, so that each file is created relative to it without
    // resolving the full path again.
    DirFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return errnoError("open", path);
    for (int i = 0; i < shape.filesPerDir; ++i) {
        bool isArchive = false;
        // The number carries on from the folder before: with 10 files per folder, every tenth
        // folder gets an archive.
        const std::string name = fileName(next++, isArchive);
        if (Status err = makeFileAt(dir.fd, name, path + "/" + name)) return err;
        ++counts.files;
        if (!isArchive) continue;
        ++counts.archives;
        if (!shape.withTargets) continue;
        // Cut at the last dot, so archive-0000100.RAR gets the folder archive-0000100.
        const std::string target = name.substr(0, name.rfind('.'));
        if (Status err = makeDirAt(dir.fd, target, path + "/" + target)) return err;
        ++counts.dirs;
    }
    return std::nullopt;
}

}  // namespace

// In lower case, while the trees also hold .RAR and .Zip: a scan reaches makeTree's archive count
// only if it ignores letter case.
const std::vector<std::string> kArchiveTypes = {".rar", ".zip"};

Config passConfig(const std::string& root, int64_t stableSeconds) {
    Config cfg;
    cfg.ScanDirs = {root};
    cfg.FileTypes = kArchiveTypes;
    cfg.Interval = 5;
    cfg.SevenZipPath = WEXLO_BENCH_FAKE7Z;
    cfg.SkipIfExist = true;
    cfg.FileStableSeconds = stableSeconds;
    return cfg;
}

// The counts hold only when no error is set. As an example, 2 top folders with 3 subfolders each
// and 50 files per folder make 8 folders and 400 files, 4 of them archives (numbers 0, 100, 200
// and 300).
Result<TreeCounts> makeTree(const std::string& root, const TreeShape& shape) {
    Result<TreeCounts> result;
    long next = 0;
    char name[32];
    for (int t = 0; t < shape.topDirs && !result.err; ++t) {
        std::snprintf(name, sizeof name, "dir%03d", t);
        const std::string top = root + "/" + name;
        result.err = makeDirAt(AT_FDCWD, top, top);
        if (!result.err) result.err = fillDir(top, shape, next, result.value);
        ++result.value.dirs;
        for (int s = 0; s < shape.subDirsPerTop && !result.err; ++s) {
            std::snprintf(name, sizeof name, "Sub Folder %04d", s);
            const std::string sub = top + "/" + name;
            result.err = makeDirAt(AT_FDCWD, sub, sub);
            if (!result.err) result.err = fillDir(sub, shape, next, result.value);
            ++result.value.dirs;
        }
    }
    return result;
}

// The archives are empty files, which is enough for the fake 7-Zip: it looks at the name alone.
// Number 251 becomes batch02/pack-0251.rar beside the folder batch02/pack-0251.
Result<std::vector<std::string>> makeSkippedArchives(const std::string& root, int count) {
    Result<std::vector<std::string>> result;
    char name[32];
    for (int i = 0; i < count && !result.err; ++i) {
        std::snprintf(name, sizeof name, "batch%02d", i / 100);
        const std::string dir = root + "/" + name;
        // Only the first archive of a hundred makes the batch folder; a second mkdir would fail.
        if (i % 100 == 0) result.err = makeDirAt(AT_FDCWD, dir, dir);
        std::snprintf(name, sizeof name, "pack-%04d", i);
        const std::string target = dir + "/" + name;
        const std::string archive = target + (i % 2 ? ".rar" : ".zip");
        if (!result.err) result.err = makeDirAt(AT_FDCWD, target, target);
        if (!result.err) result.err = makeFileAt(AT_FDCWD, archive, archive);
        result.value.push_back(archive);
    }
    // Zero padding keeps the order up to 10,000 archives; beyond that, batch100 sorts before
    // batch11.
    std::sort(result.value.begin(), result.value.end());
    return result;
}

Result<std::vector<std::string>> makeExtractedInnerArchives(const std::string& root, int count) {
    Result<std::vector<std::string>> result;
    char name[32];
    for (int i = 0; i < count && !result.err; ++i) {
        std::snprintf(name, sizeof name, "batch%02d", i / 100);
        const std::string dir = root + "/" + name;
        if (i % 100 == 0) result.err = makeDirAt(AT_FDCWD, dir, dir);
        // The fake 7-Zip chooses the listing with a folder by the prefix "inner-", so the two must
        // change together.
        std::snprintf(name, sizeof name, "inner-%04d", i);
        const std::string inner = dir + "/" + name;
        const std::string archive = inner + ".zip";
        if (!result.err) result.err = makeDirAt(AT_FDCWD, inner, inner);
        if (!result.err) result.err = makeFileAt(AT_FDCWD, inner + "/readme.txt", inner);
        if (!result.err) result.err = makeFileAt(AT_FDCWD, archive, archive);
        result.value.push_back(archive);
    }
    std::sort(result.value.begin(), result.value.end());
    return result;
}

std::string makeListing(size_t lines, bool spacedFolders) {
    std::string listing;
    // A flat line takes 71 bytes with its newline, so 80 a line spares the string from growing
    // while it is filled.
    listing.reserve(lines * 80);
    char line[160];
    for (size_t i = 0; i < lines; ++i) {
        // %lu needs exactly unsigned long, which size_t need not be.
        const unsigned long n = i;
        // 7-Zip's bare listing: date, time, attributes, size, packed size, path.
        if (spacedFolders) {
            // Not in the columns (single spaces between the fields): read by parts.
            std::snprintf(
                line, sizeof line,
                "2024-05-01 12:%02lu:%02lu ....A %lu %lu my files/%03lu/photo %07lu.jpg\n",
                n / 60 % 60, n % 60, 1000 + n * 7, 900 + n * 5, n % 1000, n);
        } else {
            std::snprintf(line, sizeof line,
                          "2024-05-01 12:%02lu:%02lu ....A %12lu %12lu  photo_%07lu.jpg\n",
                          n / 60 % 60, n % 60, 1000 + n * 7, 900 + n * 5, n);
        }
        listing += line;
    }
    return listing;
}

}  // namespace wexlo::bench
