/*
 * Builds four archives with 7-Zip, then times a pass over each against plain 7-Zip runs followed
 * by a flush, and compares the medians. The fixture step fills the file-level cases and paths, so
 * it has to run before any registered benchmark does. Each timed run clears the extracted folder,
 * runs one body, and checks that the folder is back. Registration and summary find each other by
 * benchmark name alone, built from the case name and the reference string.
 */
#include "flush_cases.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "core/context.h"
#include "fixtures.h"
#include "pass/pass.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "spawn.h"

extern char** environ;

namespace wexlo::bench {

namespace {

// One archive alone in its scan folder, and the folder it extracts to.
struct Case {
    const char* name;
    std::string root;
    std::string archive;
    std::string inner;
};

// These live at file level because the registered benchmarks keep references to them and run long
// after registration has returned. Their paths stay empty until makeCase fills them.
Case gDownload{"download", {}, {}, {}};
Case gMany7z{"many7z", {}, {}, {}};
Case gManyZip{"manyzip", {}, {}, {}};
Case gLarge{"large", {}, {}, {}};
std::string gSevenZip;
std::string gDownloadFile;

constexpr long kDownloadMiB = 3072;

// Repeatable text of lower-case letters: the same seed gives the same bytes. The letter comes from
// the top byte of the generator's state, so seed 0 starts at 7, steps to 1025555898, whose top
// byte is 61, and 61 % 26 = 9 gives 'j'.
std::string pattern(size_t bytes, unsigned seed) {
    std::string text(bytes, ' ');
    uint32_t x = seed * 2654435761u + 7;
    for (char& c : text) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>('a' + (x >> 24) % 26);
    }
    return text;
}

// Writes `count` small files into folders of 100 below staging/inner.
Status writeSmallFiles(const std::string& inner, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string dir = inner + "/d" + std::to_string(i / 100);
        // A folder is made just before its first file, so file 250 finds d2 already made at file
        // 200.
        if (i % 100 == 0) {
            if (Status err = makeDirs(dir)) return err;
        }
        // Sizes run from 200 to 1999 bytes and start again at 200 with file 1800. The index is
        // also the seed, so files of equal size still differ.
        if (Status err = writeFile(dir + "/f" + std::to_string(i) + ".txt",
                                   pattern(200 + i % 1800, static_cast<unsigned>(i)))) {
            return err;
        }
    }
    return std::nullopt;
}

// Large files of bytes that do not compress, written 1 MiB at a time.
Status writeLargeFiles(const std::string& inner, int files, long mib) {
    if (Status err = makeDirs(inner)) return err;
    std::string block(1 << 20, '\0');
    // The state must not be zero, since shifts and xors would then yield zeros forever. It is
    // carried on across blocks and files, so the second file does not repeat the first.
    uint64_t x = 88172645463325252ull;
    for (int f = 0; f < files; ++f) {
        const std::string path = inner + "/part" + std::to_string(f) + ".bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return makeError("cannot create " + path);
        for (long m = 0; m < mib; ++m) {
            // Eight bytes are filled at a time; the block size is a multiple of eight, so the last
            // copy ends exactly at the block's end.
            for (size_t i = 0; i < block.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(&block[i], &x, 8);
            }
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                ::close(fd);
                return makeError("cannot write " + path);
            }
        }
        ::close(fd);
    }
    return std::nullopt;
}

// Packs staging/<inner name> into the case's archive, the folder stored
// under its own name, then removes the staging copy.
Status pack(Case& c, const std::string& staging, const std::vector<std::string>& options) {
    const std::string name = baseName(c.inner);
    std::vector<std::string> argv{gSevenZip, "a", "-bd"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(c.archive);
    argv.push_back(joinPath(staging, name));
    const SpawnResult made = spawnAndRead(gSevenZip, argv);
    // The staging copy goes before the status is looked at, so a failed packing leaves none behind
    // either.
    removeAll(staging);
    if (made.status != 0) return makeError("7zz could not make " + c.archive + ":\n" + made.output);
    return std::nullopt;
}

// The staged folder and the extracted one must share the name "payload": pack takes the name to
// store from c.inner, and the later check looks for that folder beside the archive. Staging lies
// outside c.root, so the scan folder holds just the archive.
Status makeCase(Case& c, const std::string& workDir, const std::string& archiveName,
                const std::function<Status(const std::string&)>& fill,
                const std::vector<std::string>& options) {
    c.root = workDir + "/" + c.name;
    c.archive = joinPath(c.root, archiveName);
    c.inner = joinPath(c.root, "payload");
    const std::string staging = workDir + "/" + c.name + "-staging";
    if (Status err = makeDirs(c.root)) return err;
    if (Status err = fill(joinPath(staging, "payload"))) return err;
    return pack(c, staging, options);
}

// Nothing of the archive left beside it, and the removal on the disk, so
// that what it frees is not written while the next run is timed.
void clear(const Case& c) {
    removeAll(c.inner);
    flushFileSystem(c.root);
}

void pass(const Case& c) {
    // Listings remembered from an earlier repetition would spare this pass its listing step, and
    // it would no longer count as a first pass.
    benchState().knownListings.clear();
    Config cfg = passConfig(c.root, 0);
    cfg.SevenZipPath = gSevenZip;
    cfg.FileTypes = {".7z", ".zip"};
    scanAndExtract(RunContext(), cfg, benchState());
}

// With -aos 7-Zip skips files that already exist, so this does the full work only after clear has
// removed the folder.
bool extract(const Case& c) {
    const std::vector<std::string> x{gSevenZip, "x", c.archive, "-o" + c.root, "-y", "-aos"};
    return spawnAndRead(gSevenZip, x).status == 0;
}

// fsync of every file below the folder, one after the other.
bool fsyncTree(const std::string& folder) {
    std::vector<DirEntry> entries;
    // readDir returns an error or nothing, so a true value here means failure.
    if (readDir(folder, entries)) return false;
    for (const DirEntry& entry : entries) {
        const std::string path = joinPath(folder, entry.name);
        if (entry.isDir) {
            if (!fsyncTree(path)) return false;
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) return false;
        ::close(fd);
    }
    return true;
}

// The download: dd writing into the same file system, without a flush,
// already 1 GiB in when the extraction starts.
pid_t startDownload() {
    const std::string of = "of=" + gDownloadFile;
    const std::string count = "count=" + std::to_string(kDownloadMiB);
    std::vector<std::string> args{"dd", "if=/dev/zero", of, "bs=1M", count, "status=none"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn call
    // has returned. The closing null ends the list.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // Polls about once a millisecond until the file reaches 1 GiB, at most 10,000 times. At that
    // mark about 2 of the 3 GiB are still to be written while the extraction runs.
    for (int i = 0; i < 10000; ++i) {
        struct stat st;
        if (::stat(gDownloadFile.c_str(), &st) == 0 && st.st_size >= (1l << 30)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pid;
}

// Waits for dd to finish its whole count before removing the file. After a failed start the pid is
// -1, so there is nothing to wait for and only the removal is done.
void endDownload(pid_t pid) {
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // Removed, its unwritten data is dropped rather than written.
    ::unlink(gDownloadFile.c_str());
}

// Looks for the extracted folder itself and does not count the files in it.
Status checkExtracted(const Case& c) {
    const Result<FileInfo> info = statPath(c.inner);
    if (!info.ok() || !info.value.isDir) return makeError(c.inner + " was not extracted");
    return std::nullopt;
}

using Body = bool (*)(const Case&);

// Times `body` alone: the clearing before it, the download around it and
// the check after it are not.
void timedRuns(benchmark::State& state, const Case& c, Body body, bool download) {
    const double before = cpuWithChildren();
    for (auto _ : state) {
        state.PauseTiming();
        clear(c);
        // The writer starts after the clearing, whose flush would otherwise have to write out the
        // download too.
        const pid_t writer = download ? startDownload() : -1;
        state.ResumeTiming();
        const bool ok = body(c);
        state.PauseTiming();
        endDownload(writer);
        const Status err = ok ? checkExtracted(c) : makeError("7zz or a flush failed");
        if (err) {
            state.SkipWithError(err->message.c_str());
            break;
        }
        state.ResumeTiming();
    }
    // Unlike the real time, this figure is taken around the whole loop, so the CPU time of the
    // clearing and the check is part of it. The factor turns seconds into milliseconds.
    state.counters["cpu_ms"] =
        (cpuWithChildren() - before) * 1e3 / static_cast<double>(state.iterations());
}

// Reports success whatever the pass did; a pass that extracted nothing is caught by checkExtracted
// afterwards. Its log lines are kept off the terminal while it runs.
bool passBody(const Case& c) {
    const StderrToNull quiet;
    pass(c);
    return true;
}

// The listing comes first and its output is unused, but its time counts, as the body is timed as a
// whole.
bool ownFsyncBody(const Case& c) {
    if (spawnAndRead(gSevenZip, {gSevenZip, "l", "-ba", c.archive}).status != 0) return false;
    return extract(c) && fsyncTree(c.inner);
}

// The sync runs only after a successful extraction and covers the entire file system that holds
// c.root, not just the new files.
bool syncFsBody(const Case& c) {
    return extract(c) && spawnAndRead("/bin/sync", {"/bin/sync", "-f", c.root}).status == 0;
}

// Registers two benchmarks per case, such as "many7z/pass" and "many7z/7zz+syncfs". The case is
// captured by reference and must outlive the run; body and download are copied.
void registerCase(const Case& c, const char* reference, Body body, bool download, int repetitions) {
    const auto run = [&c, body, download](benchmark::State& state) {
        timedRuns(state, c, body, download);
    };
    const auto pass = [&c, download](benchmark::State& state) {
        timedRuns(state, c, passBody, download);
    };
    for (const auto& [name, fn] :
         {std::pair{std::string(c.name) + "/pass", std::function<void(benchmark::State&)>(pass)},
          std::pair{std::string(c.name) + "/" + reference,
                    std::function<void(benchmark::State&)>(run)}}) {
        // One iteration per repetition means one extraction per figure, with the median taken over
        // repetitions. Real time is what counts, because the work happens largely in child
        // processes and on the disk.
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

// The reference string must equal the one given to registerCase, or the lookup fails and the case
// counts as missed. The ratio is pass over reference, so 1200 ms against 1000 ms is 1.2, which
// meets a target of 1.25 but not one of 1.1.
bool printCase(const Medians& medians, const Case& c, const char* reference, double target) {
    const std::string a = std::string(c.name) + "/pass";
    const std::string b = std::string(c.name) + "/" + reference;
    const auto ia = medians.find(a);
    const auto ib = medians.find(b);
    if (ia == medians.end() || ib == medians.end()) {
        std::printf("%-12s no figures (filtered out or failed)\n", c.name);
        return false;
    }
    const double ta = ia->second.GetAdjustedRealTime();
    const double tb = ib->second.GetAdjustedRealTime();
    std::printf("%-12s %s %.1f ms / %s %.1f ms = %.3f   target ≤ %g   %s\n", c.name, a.c_str(), ta,
                b.c_str(), tb, ta / tb, target, verdict(ta / tb <= target));
    return ta / tb <= target;
}

}  // namespace

Status makeFlushFixture(const std::string& workDir, const std::string& sevenZip, FlushFixture& fx) {
    fx.workDir = workDir;
    fx.sevenZip = sevenZip;
    // Set before the first makeCase, because pack runs 7-Zip through this variable.
    gSevenZip = sevenZip;
    // The download lies beside the case folders, not inside one, so no pass scans it.
    gDownloadFile = workDir + "/download.part";
    const auto start = std::chrono::steady_clock::now();
    if (Status err = makeCase(gDownload, workDir, "small.zip",
                              [](const std::string& inner) { return writeSmallFiles(inner, 4); },
                              {"-tzip"})) {
        return err;
    }
    if (Status err =
            makeCase(gMany7z, workDir, "many.7z",
                     [](const std::string& inner) { return writeSmallFiles(inner, 20000); },
                     {"-t7z", "-ms=on", "-mx1"})) {
        return err;
    }
    if (Status err =
            makeCase(gManyZip, workDir, "many.zip",
                     [](const std::string& inner) { return writeSmallFiles(inner, 50000); },
                     {"-tzip", "-mx1"})) {
        return err;
    }
    // Two files of 1024 MiB each; -mx0 stores them without compression, so extraction is mainly
    // reading and writing.
    if (Status err =
            makeCase(gLarge, workDir, "large.7z",
                     [](const std::string& inner) { return writeLargeFiles(inner, 2, 1024); },
                     {"-t7z", "-mx0"})) {
        return err;
    }
    // Writes out the new archives now, so that the first timed run does not pay for them.
    flushFileSystem(workDir);
    std::printf(
        "flush fixtures: one archive of 4 small files, a solid 7z of 20,000, a ZIP of "
        "50,000, a 7z of 2 GiB, made in %.1f s\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return std::nullopt;
}

void registerFlushBenchmarks(const FlushFixture& fx) {
    // Two repetitions more than the others get, five with the default of three.
    registerCase(gDownload, "7zz+fsync", ownFsyncBody, true, fx.repetitions + 2);
    registerCase(gMany7z, "7zz+syncfs", syncFsBody, false, fx.repetitions);
    registerCase(gManyZip, "7zz+syncfs", syncFsBody, false, fx.repetitions);
    registerCase(gLarge, "7zz+syncfs", syncFsBody, false, fx.repetitions);
}

bool printFlushSummary(const Medians& medians) {
    bool met = printCase(medians, gDownload, "7zz+fsync", 1.5);
    // &= evaluates its right side even after a miss, so every case is printed; && would stop at
    // the first one.
    met &= printCase(medians, gMany7z, "7zz+syncfs", 1.25);
    met &= printCase(medians, gManyZip, "7zz+syncfs", 1.25);
    met &= printCase(medians, gLarge, "7zz+syncfs", 1.1);
    return met;
}

}  // namespace wexlo::bench
