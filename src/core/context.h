#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/error.h"

namespace wexlo {

// The run context shared by the main flow and the signal watcher: it can be
// cancelled once (further calls are harmless) and waited on with a deadline.
class RunContext {
  public:
    using Clock = std::chrono::steady_clock;

    void cancel();
    bool cancelled() const;
    // "context canceled" once cancelled, otherwise no error.
    Status err() const;
    // Blocks until the context is cancelled or the deadline has passed;
    // returns true when it was cancelled.
    bool waitUntil(Clock::time_point deadline) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

}  // namespace wexlo
