// Wexlo's benchmarks, each measured against what the machine itself needs for
// the same work, side by side in one run:
//   walk         scanArchives against find over the same warm tree
//   per-archive  a pass whose archives are all skipped against a plain loop
//                of the same spawns
//   listing      throughput of the listing rule, and of all a pass reads of
//                a listing
//   steady       a pass over archives handled before, with the stability
//                wait on, against the wait plus the walk; and one with a new
//                archive among them
//   inner        a pass over archives with inner folders whose files are all
//                there, against the wait plus the walk
//   fresh        a pass extracting small archives with inner folders with the
//                official 7-Zip, against a plain loop of the same 7-Zip runs
//   download, many7z, manyzip, large  the extraction's flush beside a
//                running download, for many files and for a large archive
//                (flush_cases.h)
//   idle         CPU time of the waiting process, peak resident size of a pass
//   memory       what the kept listings of 1,000 archives × 1,000 entries take
// Comparisons are repeated in random interleaved order and judged by their
// medians: absolute times drift on a shared machine, ratios in one run hold.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "fixtures.h"
#include "flush_cases.h"
#include "fresh.h"
#include "idle.h"
#include "kept.h"
#include "measure.h"
#include "pass/known_listings.h"
#include "pass/pass.h"
#include "pass/walk.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/process.h"
#include "sevenzip/commands.h"
#include "sevenzip/listing.h"
#include "spawn.h"
#include "steady.h"

namespace wexlo::bench {

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string>& kTypes = kArchiveTypes;
constexpr size_t kListingLines = 1'000'000;

// Walk tree: 100 × (1 + 199) folders of 10 files each.
constexpr TreeShape kWalkShape{100, 199, 10, false};
// Memory tree: 100 × (1 + 99) folders of 100 files, every archive's target
// present. Fewer, fuller folders than the walk tree: removing a folder is what
// takes the time when the fixtures are cleaned up.
constexpr TreeShape kMemoryShape{100, 99, 100, true};
constexpr int kSkippedArchives = 2000;

struct Options {
    std::string workDir;
    int idleSeconds = 60;
    int steadyRepetitions = 5;
    int freshRepetitions = 5;
    bool idle = true;
};

struct Fixtures {
    std::string walkRoot;
    long walkArchives = 0;
    std::string passRoot;
    std::vector<std::string> passArchives;
    std::string findPath;
    std::string flatListing;
    std::string slowListing;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> findArgs(const std::string& root) {
    return {"find", root, "-type", "f", "(", "-iname", "*.zip", "-o", "-iname", "*.rar", ")"};
}

bool runSpawnLoop(const Fixtures& fx) {
    const std::string fake = WEXLO_BENCH_FAKE7Z;
    for (const std::string& archive : fx.passArchives) {
        if (spawnAndRead(fake, {fake, "l", "-ba", archive}).status != 0) return false;
    }
    return true;
}

// Untimed runs that warm the caches and show that every contender does the
// full work: the same archives found, every one listed and skipped.
Status checkFixtures(const Fixtures& fx) {
    const Result<std::vector<std::string>> walk = scanArchives(realDisk(), fx.walkRoot, kTypes);
    if (!walk.ok() || static_cast<long>(walk.value.size()) != fx.walkArchives)
        return makeError("scanArchives found " + std::to_string(walk.value.size()) + " archives");
    const SpawnResult find = spawnAndRead(fx.findPath, findArgs(fx.walkRoot));
    if (find.status != 0 || static_cast<long>(countOf(find.output, "\n")) != fx.walkArchives)
        return makeError("find found " + std::to_string(countOf(find.output, "\n")) + " archives");

    std::string captured;
    {
        const LogCapture capture;
        scanAndExtract(RunContext(), passConfig(fx.passRoot, 0), benchState());
        captured = capture.text();
    }
    const std::string count = "发现 " + std::to_string(fx.passArchives.size()) + " 个压缩文件";
    if (captured.find(count) == std::string::npos ||
        countOf(captured, "：目标目录已存在 ") != fx.passArchives.size() ||
        countOf(captured, "\n") != fx.passArchives.size() + 1) {
        return makeError("the pass did not skip every archive:\n" + captured.substr(0, 2000));
    }
    if (!runSpawnLoop(fx)) return makeError("the fake 7-Zip failed in the spawn loop");

    const Result<bool> flat = listingHasFolder(readBareListing(fx.flatListing));
    const Result<bool> slow = listingHasFolder(readBareListing(fx.slowListing));
    if (!flat.ok() || flat.value || !slow.ok() || slow.value)
        return makeError("a listing shows a folder: the rule stopped before its end");
    return std::nullopt;
}

Status makeFixtures(const Options& opts, Fixtures& fx) {
    Clock::time_point start = Clock::now();
    fx.walkRoot = opts.workDir + "/walk";
    if (::mkdir(fx.walkRoot.c_str(), 0755) != 0) return makeError("cannot create " + fx.walkRoot);
    const Result<TreeCounts> walk = makeTree(fx.walkRoot, kWalkShape);
    if (!walk.ok()) return walk.err;
    fx.walkArchives = walk.value.archives;
    std::printf("walk tree: %ld files (%ld archives) in %ld folders, made in %.1f s\n",
                walk.value.files, walk.value.archives, walk.value.dirs, secondsSince(start));

    start = Clock::now();
    fx.passRoot = opts.workDir + "/skipped";
    if (::mkdir(fx.passRoot.c_str(), 0755) != 0) return makeError("cannot create " + fx.passRoot);
    Result<std::vector<std::string>> archives = makeSkippedArchives(fx.passRoot, kSkippedArchives);
    if (!archives.ok()) return archives.err;
    fx.passArchives = std::move(archives.value);
    std::printf("pass fixture: %zu archives, each beside its target folder, made in %.1f s\n",
                fx.passArchives.size(), secondsSince(start));

    const Result<std::string> find = findProgram("find");
    if (!find.ok()) return find.err;
    fx.findPath = find.value;

    fx.flatListing = makeListing(kListingLines, false);
    fx.slowListing = makeListing(kListingLines, true);
    std::printf("listings: %zu lines each, %.1f MB flat, %.1f MB with spaced folders\n",
                kListingLines, fx.flatListing.size() / 1e6, fx.slowListing.size() / 1e6);
    std::fflush(stdout);
    return checkFixtures(fx);
}

// The console report, plus the median of every benchmark for the ratios.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    explicit MedianReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A single repetition has no aggregates: its one run is the median.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (single || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                medians[run.run_name.function_name] = run;
            if (run.error_occurred) failed = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    Medians medians;
    bool failed = false;
};

void registerBenchmarks(const Fixtures& fx) {
    using benchmark::State;
    const auto walkScan = [&fx](State& state) {
        withCpuCounter(state, [&] {
            const Result<std::vector<std::string>> found =
                scanArchives(realDisk(), fx.walkRoot, kTypes);
            if (static_cast<long>(found.value.size()) != fx.walkArchives)
                state.SkipWithError("scanArchives missed archives");
        });
    };
    const auto walkFind = [&fx](State& state) {
        withCpuCounter(state, [&] {
            if (spawnAndRead(fx.findPath, findArgs(fx.walkRoot)).status != 0)
                state.SkipWithError("find failed");
        });
    };
    const auto pass = [&fx](State& state) {
        const Config cfg = passConfig(fx.passRoot, 0);
        const RunContext ctx;
        const StderrToNull quiet;
        // Every archive listed, as on a first pass: a pass remembers the listings.
        benchState().knownListings.clear();
        withCpuCounter(state, [&] { scanAndExtract(ctx, cfg, benchState()); });
    };
    const auto spawnLoop = [&fx](State& state) {
        withCpuCounter(state, [&] {
            if (!runSpawnLoop(fx)) state.SkipWithError("the fake 7-Zip failed");
        });
    };
    const auto listing = [](const std::string& text) {
        return [&text](State& state) {
            for (auto _ : state) {
                Result<bool> folder = listingHasFolder(readBareListing(text));
                benchmark::DoNotOptimize(folder);
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
        };
    };
    // All a pass reads of a new archive's listing: the rule, the total size
    // and the entries at their places.
    const auto reading = [](const std::string& text) {
        return [&text](State& state) {
            for (auto _ : state) {
                BareListing bare = readBareListing(text, childOutputLeadBytes());
                decodeListedPaths(bare, childOutputToUtf8);
                Result<ArchiveListing> read = readListing(std::move(bare));
                benchmark::DoNotOptimize(read);
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
        };
    };
    const auto once = [](benchmark::internal::Benchmark* b, int repetitions) {
        b->Iterations(1)->Repetitions(repetitions)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    once(benchmark::RegisterBenchmark("walk/scanArchives", walkScan), 9);
    once(benchmark::RegisterBenchmark("walk/find", walkFind), 9);
    once(benchmark::RegisterBenchmark("archives/pass", pass), 7);
    once(benchmark::RegisterBenchmark("archives/spawnLoop", spawnLoop), 7);
    benchmark::RegisterBenchmark("listing/flat", listing(fx.flatListing))
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("listing/slowPath", listing(fx.slowListing))
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("listing/read", reading(fx.flatListing))
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
}

// Prints one ratio line; returns whether the target is met.
bool printRatio(const MedianReporter& rep, const char* what, const std::string& a,
                const std::string& b, double target) {
    const auto ia = rep.medians.find(a);
    const auto ib = rep.medians.find(b);
    if (ia == rep.medians.end() || ib == rep.medians.end()) {
        std::printf("%-12s no figures (filtered out or failed)\n", what);
        return false;
    }
    const double ta = ia->second.GetAdjustedRealTime();
    const double tb = ib->second.GetAdjustedRealTime();
    const double ratio = ta / tb;
    std::printf("%-12s %s %.1f ms / %s %.1f ms = %.3f   target ≤ %g   %s\n", what, a.c_str(), ta,
                b.c_str(), tb, ratio, target, verdict(ratio <= target));
    const double ca = counterOf(ia->second, "cpu_ms");
    const double cb = counterOf(ib->second, "cpu_ms");
    std::printf("%-12s   CPU time, children included: %.1f ms / %.1f ms = %.3f\n", "", ca, cb,
                ca / cb);
    return ratio <= target;
}

// What each archive costs beyond the reference's own runs.
void printPerArchive(const MedianReporter& rep, const std::string& a, const std::string& b,
                     size_t archives) {
    const auto ia = rep.medians.find(a);
    const auto ib = rep.medians.find(b);
    if (ia == rep.medians.end() || ib == rep.medians.end() || archives == 0) return;
    const double ta = ia->second.GetAdjustedRealTime() / static_cast<double>(archives);
    const double tb = ib->second.GetAdjustedRealTime() / static_cast<double>(archives);
    std::printf("%-12s   per archive: %.2f ms / %.2f ms, %.2f ms more\n", "", ta, tb, ta - tb);
    const double n = static_cast<double>(archives);
    const double oa = counterOf(ia->second, "own_ms") / n;
    const double ob = counterOf(ib->second, "own_ms") / n;
    const double ca = counterOf(ia->second, "cpu_ms") / n - oa;
    const double cb = counterOf(ib->second, "cpu_ms") / n - ob;
    std::printf(
        "%-12s   CPU per archive, own: %.2f ms / %.2f ms; the programs run: %.2f ms / %.2f ms\n",
        "", oa, ob, ca, cb);
}

// How much of a fresh extraction's cost beyond 7-Zip's runs is the record
// and the flush, measured in the same run, and how much the rest of the procedure.
void printFlushShare(const MedianReporter& rep, size_t archives) {
    const auto pass = rep.medians.find("fresh/pass");
    const auto plain = rep.medians.find("fresh/7zz");
    const auto flushed = rep.medians.find("fresh/7zz+flushes");
    if (pass == rep.medians.end() || plain == rep.medians.end() || flushed == rep.medians.end() ||
        archives == 0) {
        return;
    }
    const double n = static_cast<double>(archives);
    const double p = pass->second.GetAdjustedRealTime() / n;
    const double r = plain->second.GetAdjustedRealTime() / n;
    const double f = flushed->second.GetAdjustedRealTime() / n;
    std::printf(
        "%-12s   fresh/7zz+flushes %.2f ms per archive: the record's write and the file "
        "system's flush, %.2f ms; the rest of the pass, %.2f ms (pass / 7zz+flushes = %.3f)\n",
        "", f, f - r, p - f, p / f);
}

bool printThroughput(const MedianReporter& rep, const std::string& name, double target) {
    const auto it = rep.medians.find(name);
    if (it == rep.medians.end()) {
        std::printf("%-12s no figures (filtered out or failed)\n", "listing");
        return false;
    }
    const double mbs = counterOf(it->second, "bytes_per_second") / 1e6;
    // Google Benchmark rates a benchmark without real-time timing by its CPU time.
    std::printf("%-12s %s: %.0f MB/s of CPU time   target ≥ %.0f MB/s   %s\n", "listing",
                name.c_str(), mbs, target, verdict(mbs >= target));
    return mbs >= target;
}

// The waiting process and the peak size of a pass over the big tree.
bool measureProcess(const Options& opts, std::string& summary) {
    const std::string root = opts.workDir + "/million";
    const std::string runDir = opts.workDir + "/run";
    if (::mkdir(root.c_str(), 0755) != 0 || ::mkdir(runDir.c_str(), 0755) != 0) {
        std::printf("cannot create %s or %s\n", root.c_str(), runDir.c_str());
        return false;
    }
    Clock::time_point start = Clock::now();
    const Result<TreeCounts> tree = makeTree(root, kMemoryShape);
    if (!tree.ok()) {
        std::printf("memory tree: %s\n", tree.err->message.c_str());
        return false;
    }
    std::printf("memory tree: %ld files (%ld archives) in %ld folders, made in %.1f s\n",
                tree.value.files, tree.value.archives, tree.value.dirs, secondsSince(start));
    std::printf("running wexlo: first pass, then %d s of waiting...\n", opts.idleSeconds);
    std::fflush(stdout);
    // The other fixtures are done with: they go while the process waits.
    const auto cleanUp = [&opts] {
        removeAll(opts.workDir + "/walk");
        removeAll(opts.workDir + "/skipped");
        removeAll(opts.workDir + "/steady");
        removeAll(opts.workDir + "/inner");
        removeAll(opts.workDir + "/fresh");
        for (const char* name : {"download", "many7z", "manyzip", "large"})
            removeAll(opts.workDir + "/" + name);
    };
    const Result<IdleFigures> idle =
        measureIdle(WEXLO_BINARY, WEXLO_BENCH_FAKE7Z, runDir, root, opts.idleSeconds, cleanUp);
    if (!idle.ok()) {
        std::printf("idle: %s\n", idle.err->message.c_str());
        return false;
    }
    const IdleFigures& f = idle.value;
    if (f.archivesFound != tree.value.archives) {
        std::printf("the pass found %ld archives, not %ld\n", f.archivesFound, tree.value.archives);
        return false;
    }
    const bool idleMet = f.idleTicksMs < 10 && f.idleCpuMs < 10;
    const bool memoryMet = f.peakRssMB < 30;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%-12s CPU over %d s of waiting: utime+stime %.0f ms (ticks of %.0f ms), CPU "
                  "clock %.3f ms (%.0f ms before the wait)   target < 10 ms   %s\n"
                  "%-12s VmHWM after the first pass over %ld files (%ld archives, %.1f s): "
                  "%.1f MB   target < 30 MB   %s\n",
                  "idle", opts.idleSeconds, f.idleTicksMs, f.tickMs, f.idleCpuMs, f.startCpuMs,
                  verdict(idleMet), "memory", tree.value.files, f.archivesFound, f.firstPassSeconds,
                  f.peakRssMB, verdict(memoryMet));
    summary = line;
    return idleMet && memoryMet;
}

bool parseOptions(int argc, char** argv, Options& opts, std::vector<char*>& rest) {
    rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--workdir=", 0) == 0) {
            opts.workDir = arg.substr(10);
        } else if (arg.rfind("--idle-seconds=", 0) == 0) {
            opts.idleSeconds = std::atoi(arg.c_str() + 15);
        } else if (arg.rfind("--steady-repetitions=", 0) == 0) {
            opts.steadyRepetitions = std::atoi(arg.c_str() + 21);
        } else if (arg.rfind("--fresh-repetitions=", 0) == 0) {
            opts.freshRepetitions = std::atoi(arg.c_str() + 20);
        } else if (arg == "--skip-idle") {
            opts.idle = false;
        } else {
            rest.push_back(argv[i]);
        }
    }
    return !opts.workDir.empty() && opts.idleSeconds > 0 && opts.steadyRepetitions > 0 &&
           opts.freshRepetitions > 0;
}

}  // namespace

int run(int argc, char** argv) {
    Options opts;
    std::vector<char*> gbArgs;
    if (!parseOptions(argc, argv, opts, gbArgs)) {
        std::fprintf(stderr,
                     "usage: %s --workdir=EMPTY_DIR [--idle-seconds=60] [--steady-repetitions=5] "
                     "[--fresh-repetitions=5] [--skip-idle] "
                     "[benchmark flags]\n",
                     argv[0]);
        return 2;
    }
    // find at its fastest: no multibyte matching.
    ::setenv("LC_ALL", "C", 1);
    // The extraction records go where the product keeps them, in its working
    // directory: here beside the fixtures, on their file system.
    char* workDir = ::realpath(opts.workDir.c_str(), nullptr);
    if (!workDir || ::chdir(workDir) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", opts.workDir.c_str());
        return 2;
    }
    opts.workDir = workDir;
    std::free(workDir);

    // First, while the process is small: its peak is then this one's.
    const std::string kept = measureKeptListings();
    std::printf("%s", kept.c_str());

    Fixtures fx;
    SteadyFixture steady;
    steady.repetitions = opts.steadyRepetitions;
    Status err = makeFixtures(opts, fx);
    if (!err) err = makeSteadyFixture(opts.workDir, steady);
    FreshFixture fresh;
    fresh.repetitions = opts.freshRepetitions;
    const Result<std::string> sevenZip = officialSevenZip();
    std::string freshSkipped;
    FlushFixture flushes;
    if (!err && sevenZip.ok()) {
        err = makeFreshFixture(opts.workDir, sevenZip.value, fresh);
        if (!err) err = makeFlushFixture(opts.workDir, sevenZip.value, flushes);
    } else if (!sevenZip.ok()) {
        freshSkipped = "fresh        skipped: no official 7-Zip (" + sevenZip.err->message +
                       "; bench/run.sh fetches it)\n";
        std::printf("%s", freshSkipped.c_str());
    }
    if (err) {
        std::printf("fixture check failed: %s\n", err->message.c_str());
        return 1;
    }

    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    gbArgs.insert(gbArgs.begin() + 1, {interleave, aggregates});
    int gbArgc = static_cast<int>(gbArgs.size());
    benchmark::Initialize(&gbArgc, gbArgs.data());
    if (benchmark::ReportUnrecognizedArguments(gbArgc, gbArgs.data())) return 2;
    registerBenchmarks(fx);
    registerSteadyBenchmarks(steady);
    if (freshSkipped.empty()) {
        registerFreshBenchmarks(fresh);
        registerFlushBenchmarks(flushes);
    }
    MedianReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::string processSummary;
    bool processMet = true;
    if (opts.idle) processMet = measureProcess(opts, processSummary);

    std::printf("\n== Summary: medians of randomly interleaved repetitions, one run\n");
    bool met = !reporter.failed;
    met &= printRatio(reporter, "walk", "walk/scanArchives", "walk/find", 1.0);
    met &= printRatio(reporter, "per-archive", "archives/pass", "archives/spawnLoop", 1.1);
    met &= printThroughput(reporter, "listing/flat", 500);
    met &= printThroughput(reporter, "listing/slowPath", 500);
    met &= printThroughput(reporter, "listing/read", 500);
    met &= printSteadySummary(reporter.medians);
    if (freshSkipped.empty()) {
        met &= printRatio(reporter, "fresh", "fresh/pass", "fresh/7zz", 1.15);
        printPerArchive(reporter, "fresh/pass", "fresh/7zz", fresh.archives.size());
        printFlushShare(reporter, fresh.archives.size());
        met &= printFlushSummary(reporter.medians);
    } else {
        std::printf("%s", freshSkipped.c_str());
    }
    std::printf("%s", processSummary.c_str());
    std::printf("%s", kept.c_str());
    met &= processMet;
    std::printf("%s\n", met ? "All targets met." : "Some target missed or some run failed.");
    return met ? 0 : 1;
}

}  // namespace wexlo::bench

int main(int argc, char** argv) {
    return wexlo::bench::run(argc, argv);
}
