#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/dir_handle.h"
#include "platform/disk.h"
#include "platform/host.h"
#include "platform/process.h"
#include "support/manual_clock.h"

namespace wexlo::support {

namespace detail {
// Built before the Host that refers to it.
struct HeldClock {
    ManualClock heldClock;
};
}  // namespace detail

// The machine's disk and programs with Wexlo's own files in `ownFolder` (an
// absolute path, opened here), on the test's clock or on one of its own: a
// ManualClock, so that no wait takes real time. What the tests of the
// procedure on the real disk hand it.
struct RealHost : private detail::HeldClock, Host {
    explicit RealHost(const std::string& ownFolder)
        : Host{realDisk(), realPrograms(), heldClock, openDir(ownFolder).value} {}
    RealHost(Clock& clock, const std::string& ownFolder)
        : Host{realDisk(), realPrograms(), clock, openDir(ownFolder).value} {}
    RealHost(const RealHost&) = delete;
    RealHost& operator=(const RealHost&) = delete;
};

}  // namespace wexlo::support
