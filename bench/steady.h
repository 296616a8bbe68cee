#pragma once

#include <string>

#include "core/error.h"
#include "measure.h"

namespace wexlo::bench {

// The steady state of a folder that only collects archives: every archive
// handled by earlier passes, its target folder present, the stability wait on.
struct SteadyFixture {
    std::string root;        // the archives and their target folders
    std::string dropDir;     // a folder among them where new archives are dropped
    std::string startsFile;  // where the fake 7-Zip counts its starts
    long archives = 0;
    // Archives with inner folders, each extracted before and complete.
    std::string innerRoot;
    long innerArchives = 0;
    int repetitions = 5;
};

// Makes the tree under workDir and checks that a pass skips every archive.
Status makeSteadyFixture(const std::string& workDir, SteadyFixture& fx);

// steady/walk     the walk of the tree alone
// steady/pass     a pass over it with the wait on, after a pass that saw them all
// steady/extract  one new archive taken through the procedure without a wait
// steady/new      a pass in which one new archive was dropped among the others
// inner/walk      the walk of the tree of extracted archives with inner folders
// inner/pass      a pass over it with the wait on, after a pass that saw them all
void registerSteadyBenchmarks(const SteadyFixture& fx);

// Prints the steady-state lines of the summary; returns whether the targets are met.
bool printSteadySummary(const Medians& medians);

}  // namespace wexlo::bench
