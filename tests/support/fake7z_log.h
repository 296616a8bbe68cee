#pragma once

// Driving the fake 7-Zip (fake7z.cpp) and reading back what it recorded.

#include <memory>
#include <string>
#include <vector>

#include "support/scoped.h"

namespace wexlo::support {

using ArgVector = std::vector<std::string>;

// The argument vectors (program name excluded) that the fake 7-Zip recorded in
// its FAKE7Z_LOG file, one per run, in run order. The random part of a
// temporary output folder's name reads "XXXXXXXX".
std::vector<ArgVector> readFake7zLog(const std::string& logPath);

// What the fake 7-Zip read from its standard input, one entry per run, as
// recorded in its FAKE7Z_STDIN_LOG file.
std::vector<std::string> readFake7zInputs(const std::string& logPath);

// "-o.../.wexlo-partial-NAME-1a2b3c4d" with its random part as "XXXXXXXX";
// any other argument as it is.
std::string withoutRandomPart(std::string arg);

// The temporary folder in `dir` that a new folder for the archive of that
// name is filled in, as readFake7zLog shows it.
std::string partialFolder(const std::string& dir, const std::string& archiveName);

// The fake 7-Zip's environment for the life of the object: it records into
// log() and its standard input into inputLog(), prints listing() for "l", all
// in `dir`, and fails nothing.
// set() changes one more of its variables (FAKE7Z_FAIL, FAKE7Z_SLEEP_MS, ...)
// until the object goes.
class Fake7zEnv {
  public:
    explicit Fake7zEnv(const std::string& dir);
    ~Fake7zEnv();
    Fake7zEnv(const Fake7zEnv&) = delete;
    Fake7zEnv& operator=(const Fake7zEnv&) = delete;

    const std::string& log() const { return log_; }
    const std::string& listing() const { return listing_; }
    const std::string& inputLog() const { return inputLog_; }
    std::vector<ArgVector> runs() const { return readFake7zLog(log_); }
    std::vector<std::string> inputs() const { return readFake7zInputs(inputLog_); }
    void setListing(const std::string& text) const;
    // nullptr removes the variable.
    void set(const char* name, const char* value);
    void set(const char* name, const std::string& value) { set(name, value.c_str()); }

  private:
    std::string log_;
    std::string listing_;
    std::string inputLog_;
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace wexlo::support
