/*
 * Keeps one cancellation flag under a mutex, with a condition variable to wake the threads in
 * waitUntil.
 */
#include "core/context.h"

namespace wexlo {

void RunContext::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool RunContext::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

Status RunContext::err() const {
    if (cancelled()) return makeError("context canceled");
    return std::nullopt;
}

bool RunContext::waitUntil(Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    // The flag is tested before sleeping too, so a cancel that came earlier returns at once.
    return changed_.wait_until(lock, deadline, [this] { return cancelled_; });
}

}  // namespace wexlo
