#include "fresh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/context.h"
#include "fixtures.h"
#include "measure.h"
#include "pass/pass.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "spawn.h"

namespace wexlo::bench {

namespace {

constexpr int kArchives = 200;
constexpr int kPerFolder = 100;

// What each archive's folder holds, by path inside it: a few small files,
// one of them in a subfolder, one that does not compress.
struct InnerFile {
    const char* path;
    size_t bytes;
    bool random;
};
constexpr InnerFile kInnerFiles[] = {
    {"readme.txt", 400, false},
    {"setup.cfg", 60, false},
    {"docs/manual.txt", 2700, false},
    {"data.bin", 4096, true},
};

std::string fileText(size_t bytes, bool random, unsigned seed) {
    std::string text;
    text.reserve(bytes);
    uint32_t x = seed * 2654435761u + 1;
    while (text.size() < bytes) {
        x = x * 1664525u + 1013904223u;
        text += random ? static_cast<char>(x >> 24) : static_cast<char>('a' + (x >> 24) % 26);
        if (!random && text.size() % 61 == 0) text += '\n';
    }
    text.resize(bytes);
    return text;
}

Config freshConfig(const FreshFixture& fx) {
    Config cfg = passConfig(fx.root, 0);
    cfg.SevenZipPath = fx.sevenZip;
    return cfg;
}

void pass(const FreshFixture& fx) {
    // Every archive listed, as on a first pass: a pass remembers the listings.
    benchState().knownListings.clear();
    scanAndExtract(RunContext(), freshConfig(fx), benchState());
}

// With `flushes`, each extraction is framed by what the product does around
// it: a record written to a fresh file and renamed before 7-Zip starts, the
// file system flushed after it, the record removed.
bool sevenZipLoop(const FreshFixture& fx, bool flushes) {
    const std::string record = "fresh-record.json";
    for (const std::string& archive : fx.archives) {
        if (spawnAndRead(fx.sevenZip, {fx.sevenZip, "l", "-ba", archive}).status != 0) return false;
        if (flushes && replaceFile(record, std::string(600, ' '))) return false;
        const std::vector<std::string> x{fx.sevenZip, "x",   archive, "-o" + dirName(archive),
                                         "-y",        "-aos"};
        if (spawnAndRead(fx.sevenZip, x).status != 0) return false;
        if (flushes && (flushFileSystem(dirName(archive)) || removeFile(record))) return false;
    }
    return true;
}

// Nothing of the archives left beside them: the next run extracts them all.
// The removal is flushed too, so that what it frees on the disk is not
// written while the next run is timed: a pass's files reach the disk, a
// plain loop's were removed before they did.
Status clearExtracted(const FreshFixture& fx) {
    for (const std::string& folder : fx.inner) {
        if (Status err = removeAll(folder)) return err;
    }
    return flushFileSystem(fx.root);
}

// Every file of every archive is where its extraction puts it, and nothing
// else is left beside the archives.
Status checkExtracted(const FreshFixture& fx) {
    for (const std::string& folder : fx.inner) {
        for (const InnerFile& file : kInnerFiles) {
            const Result<FileInfo> info = statPath(folder + "/" + file.path);
            if (!info.ok() || static_cast<size_t>(info.value.size) != file.bytes)
                return makeError(folder + "/" + file.path + " was not extracted");
        }
    }
    for (size_t i = 0; i < fx.archives.size(); i += kPerFolder) {
        const std::string dir = dirName(fx.archives[i]);
        std::vector<DirEntry> entries;
        if (Status err = readDir(dir, entries)) return err;
        if (entries.size() != 2 * static_cast<size_t>(kPerFolder))
            return makeError(dir + " holds more than the archives and their folders");
    }
    return std::nullopt;
}

Status makeArchives(const std::string& staging, FreshFixture& fx) {
    char name[32];
    for (int i = 0; i < kArchives; ++i) {
        std::snprintf(name, sizeof name, "batch%02d", i / kPerFolder);
        const std::string dir = joinPath(fx.root, name);
        if (i % kPerFolder == 0 && ::mkdir(dir.c_str(), 0755) != 0)
            return makeError("cannot create " + dir);
        std::snprintf(name, sizeof name, "dl-%04d", i);
        const std::string source = joinPath(staging, name);
        for (const InnerFile& file : kInnerFiles) {
            const std::string path = joinPath(source, file.path);
            if (Status err = makeDirs(dirName(path))) return err;
            if (Status err = writeFile(path, fileText(file.bytes, file.random, i))) return err;
        }
        const std::string archive = joinPath(dir, std::string(name) + ".zip");
        // Given as a full path, the folder is stored under its own name.
        const SpawnResult made =
            spawnAndRead(fx.sevenZip, {fx.sevenZip, "a", "-tzip", "-bd", archive, source});
        if (made.status != 0)
            return makeError("7zz could not make " + archive + ":\n" + made.output);
        fx.archives.push_back(archive);
        fx.inner.push_back(joinPath(dir, name));
    }
    std::sort(fx.archives.begin(), fx.archives.end());
    std::sort(fx.inner.begin(), fx.inner.end());
    return std::nullopt;
}

// One untimed pass and one untimed loop, each from nothing extracted: both
// do the full work, and the caches are warm.
Status checkFixture(const FreshFixture& fx) {
    std::string log;
    {
        const LogCapture capture;
        pass(fx);
        log = capture.text();
    }
    const size_t count = fx.archives.size();
    if (countOf(log, "包含内部目录，直接解压到 ") != count || countOf(log, "解压完成: ") != count ||
        countOf(log, "\n") != 2 * count + 1) {
        return makeError("the pass did not extract every archive:\n" + log.substr(0, 2000));
    }
    if (Status err = checkExtracted(fx)) return makeError("after the pass: " + err->message);
    if (Status err = clearExtracted(fx)) return err;
    if (!sevenZipLoop(fx, false)) return makeError("7zz failed in the reference loop");
    if (Status err = checkExtracted(fx)) return makeError("after the loop: " + err->message);
    return clearExtracted(fx);
}

}  // namespace

Result<std::string> officialSevenZip() {
    const char* dir = std::getenv("WEXLO_OFFICIAL_7ZIP");
    if (!dir || !*dir) return makeError("WEXLO_OFFICIAL_7ZIP is not set");
    const std::string path = std::string(dir) + "/linux/x64/7zz";
    if (::access(path.c_str(), X_OK) != 0) return makeError(path + " is not an executable file");
    return path;
}

Status makeFreshFixture(const std::string& workDir, const std::string& sevenZip, FreshFixture& fx) {
    fx.root = workDir + "/fresh";
    fx.sevenZip = sevenZip;
    const std::string staging = workDir + "/fresh-staging";
    if (::mkdir(fx.root.c_str(), 0755) != 0) return makeError("cannot create " + fx.root);
    if (Status err = makeArchives(staging, fx)) return err;
    removeAll(staging);
    if (Status err = checkFixture(fx)) return err;
    std::printf("fresh fixture: %zu ZIP archives of %zu small files in a folder of their own\n",
                fx.archives.size(), std::size(kInnerFiles));
    return std::nullopt;
}

void registerFreshBenchmarks(const FreshFixture& fx) {
    // The extraction is what is timed; the clearing before it and the check
    // after it are not.
    const auto timed = [&fx](void (*body)(benchmark::State&, const FreshFixture&)) {
        return [&fx, body](benchmark::State& state) {
            if (Status err = clearExtracted(fx)) {
                state.SkipWithError(err->message.c_str());
                return;
            }
            body(state, fx);
            if (Status err = checkExtracted(fx)) state.SkipWithError(err->message.c_str());
        };
    };
    const auto passBody = [](benchmark::State& state, const FreshFixture& f) {
        const StderrToNull quiet;
        withCpuCounter(state, [&] { pass(f); });
    };
    const auto loopBody = [](benchmark::State& state, const FreshFixture& f) {
        withCpuCounter(state, [&] {
            if (!sevenZipLoop(f, false)) state.SkipWithError("7zz failed");
        });
    };
    const auto flushedBody = [](benchmark::State& state, const FreshFixture& f) {
        withCpuCounter(state, [&] {
            if (!sevenZipLoop(f, true)) state.SkipWithError("7zz or a flush failed");
        });
    };
    for (const auto& [name, body] :
         {std::pair{"fresh/pass", +passBody}, std::pair{"fresh/7zz", +loopBody},
          std::pair{"fresh/7zz+flushes", +flushedBody}}) {
        benchmark::RegisterBenchmark(name, timed(body))
            ->Iterations(1)
            ->Repetitions(fx.repetitions)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace wexlo::bench
