#pragma once

#include <gtest/gtest.h>

#include "config/config.h"
#include "core/context.h"
#include "pass/state.h"
#include "support/memory_host.h"

namespace wexlo {

// What a test of the procedure starts from: the host in memory, the state a
// run keeps, a configuration and a context of its own.
class OnMemoryHost : public ::testing::Test {
  protected:
    support::MemoryHost fake_;
    support::MemoryDisk& disk_ = fake_.disk;
    support::Scripted7z& sevenZip_ = fake_.sevenZip;
    support::ManualClock& clock_ = fake_.clock;
    RunContext ctx_;
    Config cfg_;
    ExtractionState state_{fake_.host};
};

}  // namespace wexlo
