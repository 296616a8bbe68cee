/*
 * Builds two trees of archives, times walks and passes over them, and judges the median times
 * against the stability wait. makeSteadyFixture has to succeed first, because the registered
 * benchmarks keep a reference to its fixture and read the paths and counts from it when they run.
 * The pass benchmarks leave their highest start counts in mostStarts, and printSteadySummary reads
 * those after the run together with the medians. Passes are timed with warm-up and setup outside
 * the timed loop.
 */
#include "steady.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/context.h"
#include "fixtures.h"
#include "pass/extract.h"
#include "pass/pass.h"
#include "pass/walk.h"
#include "platform/fs.h"

namespace wexlo::bench {

namespace {

constexpr int kArchives = 1000;
// Both the timed passes and the summary's expected time use this value, so changing it moves the
// measurement and its target together.
constexpr int kStableSeconds = 2;

// The most 7-Zip starts seen in one timed pass of each benchmark.
struct Starts {
    // -1 means that the benchmark has not recorded a count yet. A real count is at least 0, so
    // std::max replaces it at the first run.
    long steady = -1;
    long fresh = -1;
    long inner = -1;
};
// Kept apart from the per-run counters because the summary only receives median runs, in which a
// single repetition that started 7-Zip could go unnoticed.
Starts mostStarts;

Config steadyConfig(const SteadyFixture& fx, int64_t stableSeconds) {
    return passConfig(fx.root, stableSeconds);
}

// Counts the fake 7-Zip's starts from its construction on. The fake writes
// through a descriptor it inherits: held to its output folder, it may open
// no file elsewhere.
class StartCounter {
  public:
    explicit StartCounter(const std::string& file) : file_(file) {
        ::unlink(file_.c_str());
        // Opened without O_CLOEXEC, so the descriptor survives exec in the programs started. The
        // unlink comes first, so that the size, which serves as the count, begins at 0.
        fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        ::setenv("WEXLO_BENCH_STARTS_FD", std::to_string(fd_).c_str(), 1);
    }
    // The variable goes before the descriptor is closed, so the environment never names a closed
    // descriptor.
    ~StartCounter() {
        ::unsetenv("WEXLO_BENCH_STARTS_FD");
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time and unset the variable while the first
    // object still counts.
    StartCounter(const StartCounter&) = delete;
    StartCounter& operator=(const StartCounter&) = delete;

    // The size in bytes is the count, so this holds only while each start appends exactly one
    // byte.
    long count() const {
        struct stat st;
        return ::stat(file_.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    }

  private:
    std::string file_;
    int fd_ = -1;
};

// A new, empty archive in the drop folder, under a name no earlier run used.
std::string newArchive(const SteadyFixture& fx, const char* prefix) {
    // Shared by all prefixes: a first call with "one-" makes one-0.zip, and a following one with
    // "new-" makes new-1.zip.
    static int serial = 0;
    const std::string path = fx.dropDir + "/" + prefix + std::to_string(serial++) + ".zip";
    writeFile(path, "");
    return path;
}

// Removes the archive and the target folder the procedure made for it.
void dropArchive(const std::string& archive) {
    // Cuts the four characters of ".zip" to get the target folder: one-0.zip gives one-0. An
    // extension of another length would need another cut.
    removeAll(archive.substr(0, archive.size() - 4));
    ::unlink(archive.c_str());
}

// The pass before the timed one: every archive seen once, as in a process
// that has run for a while. No wait, so that it costs only its spawns.
void earlierPass(const SteadyFixture& fx) {
    scanAndExtract(RunContext(), steadyConfig(fx, 0), benchState());
}

void walk(benchmark::State& state, const SteadyFixture& fx) {
    withCpuCounter(state, [&] {
        const Result<std::vector<std::string>> found =
            scanArchives(realDisk(), fx.root, kArchiveTypes);
        // An incomplete walk would look fast and distort the ratios built on it, so a wrong count
        // invalidates the run. The comparison is exact: an archive left in the tree by another
        // benchmark fails it too.
        if (static_cast<long>(found.value.size()) != fx.archives)
            state.SkipWithError("scanArchives missed archives");
    });
}

// The earlier pass runs before the StartCounter exists, so its 7-Zip starts are not counted; only
// those of the timed pass are.
void steadyPass(benchmark::State& state, const SteadyFixture& fx) {
    const StderrToNull quiet;
    earlierPass(fx);
    const Config cfg = steadyConfig(fx, kStableSeconds);
    const StartCounter starts(fx.startsFile);
    withCpuCounter(state, [&] { scanAndExtract(RunContext(), cfg, benchState()); });
    state.counters["starts"] = static_cast<double>(starts.count());
    mostStarts.steady = std::max(mostStarts.steady, starts.count());
}

void innerWalk(benchmark::State& state, const SteadyFixture& fx) {
    withCpuCounter(state, [&] {
        const Result<std::vector<std::string>> found =
            scanArchives(realDisk(), fx.innerRoot, kArchiveTypes);
        if (static_cast<long>(found.value.size()) != fx.innerArchives)
            state.SkipWithError("scanArchives missed archives");
    });
}

// Every archive has its inner folder and all its files already: with "-aos"
// 7-Zip would write nothing.
void innerPass(benchmark::State& state, const SteadyFixture& fx) {
    const StderrToNull quiet;
    // earlierPass covers fx.root alone, so the inner tree gets its own pass without a wait, again
    // before counting begins.
    scanAndExtract(RunContext(), passConfig(fx.innerRoot, 0), benchState());
    const Config cfg = passConfig(fx.innerRoot, kStableSeconds);
    const StartCounter starts(fx.startsFile);
    withCpuCounter(state, [&] { scanAndExtract(RunContext(), cfg, benchState()); });
    state.counters["starts"] = static_cast<double>(starts.count());
    mostStarts.inner = std::max(mostStarts.inner, starts.count());
}

void extractOne(benchmark::State& state, const SteadyFixture& fx) {
    const StderrToNull quiet;
    const std::string archive = newArchive(fx, "one-");
    // The wait is 0 here because the summary adds it as a separate term; waiting here as well
    // would count it twice in the expected time.
    const Config cfg = steadyConfig(fx, 0);
    // One archive serves the whole loop, which fits the single iteration set at registration. A
    // second iteration would meet the target folder left by the first.
    withCpuCounter(state, [&] {
        if (extractArchive(RunContext(), archive, cfg, benchState()))
            state.SkipWithError("extraction failed");
    });
    // Must happen before the next walk, which expects exactly fx.archives archives under the root.
    dropArchive(archive);
}

void passWithNewArchive(benchmark::State& state, const SteadyFixture& fx) {
    const StderrToNull quiet;
    earlierPass(fx);
    // Dropped only after the earlier pass, which has no wait and would otherwise handle the
    // archive before timing starts.
    const std::string archive = newArchive(fx, "new-");
    const Config cfg = steadyConfig(fx, kStableSeconds);
    const StartCounter starts(fx.startsFile);
    withCpuCounter(state, [&] { scanAndExtract(RunContext(), cfg, benchState()); });
    // Its target folder stays only when the extraction succeeded.
    if (!statPath(archive.substr(0, archive.size() - 4)).ok())
        state.SkipWithError("the new archive was not extracted");
    state.counters["starts"] = static_cast<double>(starts.count());
    mostStarts.fresh = std::max(mostStarts.fresh, starts.count());
    dropArchive(archive);
}

// The pointer refers into the map, so it is valid only as long as medians is. A missing name
// prints a line and gives null, which callers must check.
const benchmark::BenchmarkReporter::Run* medianOf(const Medians& medians, const char* name) {
    const auto it = medians.find(name);
    if (it != medians.end()) return &it->second;
    std::printf("%-12s no figures for %s (filtered out or failed)\n", "steady", name);
    return nullptr;
}

}  // namespace

// Fills fx step by step, so after an error it may be only partly set. mkdir also fails on an
// existing folder, so workDir must not hold the trees already.
Status makeSteadyFixture(const std::string& workDir, SteadyFixture& fx) {
    fx.root = workDir + "/steady";
    fx.startsFile = workDir + "/fake7z-starts";
    if (::mkdir(fx.root.c_str(), 0755) != 0) return makeError("cannot create " + fx.root);
    Result<std::vector<std::string>> archives = makeSkippedArchives(fx.root, kArchives);
    if (!archives.ok()) return archives.err;
    fx.archives = static_cast<long>(archives.value.size());
    fx.dropDir = fx.root + "/batch05";
    std::string log;
    {
        // The inner scope ends the capture once its text is copied out, before anything is
        // reported.
        const LogCapture capture;
        earlierPass(fx);
        log = capture.text();
    }
    // Demands one skip message per archive: with 1000 archives, 999 matches are an error. The
    // quoted log is cut to 2000 bytes.
    if (countOf(log, "：目标目录已存在 ") != static_cast<size_t>(fx.archives))
        return makeError("the steady pass did not skip every archive:\n" + log.substr(0, 2000));
    std::printf("steady fixture: %ld archives, each beside its target folder\n", fx.archives);

    fx.innerRoot = workDir + "/inner";
    if (::mkdir(fx.innerRoot.c_str(), 0755) != 0) return makeError("cannot create " + fx.innerRoot);
    Result<std::vector<std::string>> inner = makeExtractedInnerArchives(fx.innerRoot, kArchives);
    if (!inner.ok()) return inner.err;
    fx.innerArchives = static_cast<long>(inner.value.size());
    {
        const LogCapture capture;
        scanAndExtract(RunContext(), passConfig(fx.innerRoot, 0), benchState());
        log = capture.text();
    }
    // Both messages must appear once per archive: the first shows that its inner folder was
    // recognised, the second that its extraction was logged as complete.
    if (countOf(log, "包含内部目录，直接解压到 ") != static_cast<size_t>(fx.innerArchives) ||
        countOf(log, "解压完成: ") != static_cast<size_t>(fx.innerArchives)) {
        return makeError("the pass did not take every archive as extracted beside itself:\n" +
                         log.substr(0, 2000));
    }
    std::printf("inner fixture: %ld archives, each with its inner folder extracted\n",
                fx.innerArchives);
    return std::nullopt;
}

// fx is captured by reference and must outlive the benchmark run, while fx.repetitions is read
// right here and must be set beforehand.
void registerSteadyBenchmarks(const SteadyFixture& fx) {
    const auto once = [](benchmark::internal::Benchmark* b, int repetitions) {
        // Real time is used because a pass spends much of its time waiting, which CPU time would
        // not show. The millisecond unit lets the summary add the medians to its wait directly.
        b->Iterations(1)->Repetitions(repetitions)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    const auto with = [&fx](void (*body)(benchmark::State&, const SteadyFixture&)) {
        // body is copied, since the outer lambda's parameter is gone when the benchmark runs.
        return [&fx, body](benchmark::State& state) { body(state, fx); };
    };
    once(benchmark::RegisterBenchmark("steady/walk", with(walk)), 9);
    once(benchmark::RegisterBenchmark("steady/extract", with(extractOne)), 9);
    once(benchmark::RegisterBenchmark("steady/pass", with(steadyPass)), fx.repetitions);
    once(benchmark::RegisterBenchmark("steady/new", with(passWithNewArchive)), fx.repetitions);
    once(benchmark::RegisterBenchmark("inner/walk", with(innerWalk)), 9);
    once(benchmark::RegisterBenchmark("inner/pass", with(innerPass)), fx.repetitions);
}

// Each block prints when its own medians exist, but one missing median already makes the result
// false.
bool printSteadySummary(const Medians& medians) {
    const auto* walkRun = medianOf(medians, "steady/walk");
    const auto* extractRun = medianOf(medians, "steady/extract");
    const auto* passRun = medianOf(medians, "steady/pass");
    const auto* newRun = medianOf(medians, "steady/new");
    const double wait = kStableSeconds * 1e3;
    bool met = walkRun && extractRun && passRun && newRun;
    if (walkRun && passRun) {
        const double walkMs = walkRun->GetAdjustedRealTime();
        const double pass = passRun->GetAdjustedRealTime();
        // With a wait of 2000 ms and a walk of 50 ms, a pass of 2200 ms gives 2200 / 2050 = 1.073
        // and meets the target; 2300 ms gives 1.122 and misses it.
        const double ratio = pass / (wait + walkMs);
        std::printf(
            "%-12s steady/pass %.1f ms / (wait %.0f ms + steady/walk %.1f ms) = %.3f   "
            "target ≤ 1.1   %s\n",
            "steady", pass, wait, walkMs, ratio, verdict(ratio <= 1.1));
        std::printf(
            "%-12s   7-Zip starts in one pass over %d old archives: %ld at the most   "
            "target 0   %s\n",
            "", kArchives, mostStarts.steady, verdict(mostStarts.steady == 0));
        met &= ratio <= 1.1 && mostStarts.steady == 0;
    }
    if (walkRun && extractRun && newRun) {
        const double walkMs = walkRun->GetAdjustedRealTime();
        const double extractMs = extractRun->GetAdjustedRealTime();
        const double fresh = newRun->GetAdjustedRealTime();
        // Extraction joins the expected time: 2000 + 50 + 100 ms allows a pass of up to 2365 ms.
        const double ratio = fresh / (wait + walkMs + extractMs);
        std::printf(
            "%-12s steady/new %.1f ms / (wait %.0f ms + steady/walk %.1f ms + "
            "steady/extract %.1f ms) = %.3f   target ≤ 1.1   %s\n",
            "new archive", fresh, wait, walkMs, extractMs, ratio, verdict(ratio <= 1.1));
        // For information only: this count has no target and does not affect the result.
        std::printf(
            "%-12s   7-Zip starts in that pass: %ld at the most (its listing and "
            "extraction)\n",
            "", mostStarts.fresh);
        met &= ratio <= 1.1;
    }
    const auto* innerWalkRun = medianOf(medians, "inner/walk");
    const auto* innerPassRun = medianOf(medians, "inner/pass");
    met &= innerWalkRun && innerPassRun;
    if (innerWalkRun && innerPassRun) {
        const double walkMs = innerWalkRun->GetAdjustedRealTime();
        const double pass = innerPassRun->GetAdjustedRealTime();
        const double ratio = pass / (wait + walkMs);
        std::printf(
            "%-12s inner/pass %.1f ms / (wait %.0f ms + inner/walk %.1f ms) = %.3f   "
            "target ≤ 1.1   %s\n",
            "inner", pass, wait, walkMs, ratio, verdict(ratio <= 1.1));
        std::printf(
            "%-12s   7-Zip starts in one pass over %d extracted archives with inner folders: "
            "%ld at the most   target 0   %s\n",
            "", kArchives, mostStarts.inner, verdict(mostStarts.inner == 0));
        met &= ratio <= 1.1 && mostStarts.inner == 0;
    }
    return met;
}

}  // namespace wexlo::bench
