#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace wexlo::bench {

// Log lines go where a user's would: written, to /dev/null, while a pass is timed.
class StderrToNull {
  public:
    StderrToNull();
    ~StderrToNull();
    StderrToNull(const StderrToNull&) = delete;
    StderrToNull& operator=(const StderrToNull&) = delete;

  private:
    int saved_;
};

// The log lines written while it lives, instead of standard error.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;
};

// The median run of each benchmark, by name.
using Medians = std::map<std::string, benchmark::BenchmarkReporter::Run>;

double counterOf(const benchmark::BenchmarkReporter::Run& run, const char* name);

inline const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

size_t countOf(const std::string& text, const std::string& what);

// CPU seconds of this process alone, and with its waited-for children.
double cpuOwn();
double cpuWithChildren();

// Runs the timed loop and adds the counters "cpu_ms", CPU time per iteration
// children included, and "own_ms", this process's share of it. Other load on
// the machine stretches wall time far more than CPU time, so its ratio backs
// up the wall-time one; the share tells our own work from the programs we run.
template <typename Body>
void withCpuCounter(benchmark::State& state, Body body) {
    const double before = cpuWithChildren();
    const double ownBefore = cpuOwn();
    for (auto _ : state)
        body();
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = (cpuWithChildren() - before) * 1e3 / n;
    state.counters["own_ms"] = (cpuOwn() - ownBefore) * 1e3 / n;
}

}  // namespace wexlo::bench
