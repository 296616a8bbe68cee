#pragma once

// The measure flush_posix.cpp decides by; not part of the platform interface.

#include <cstdint>
#include <optional>

namespace wexlo::posix {

// What the system holds unwritten, in bytes, all file systems together
// (Dirty and Writeback of /proc/meminfo); none when it cannot tell. A test
// puts in one of its own.
using UnwrittenBytesCall = std::optional<uint64_t> (*)();
extern UnwrittenBytesCall unwrittenBytes;

// Up to this much unwritten data, flushing the whole file system costs less
// than each file's own flush.
constexpr uint64_t kWholeFlushBytes = uint64_t{32} << 20;

}  // namespace wexlo::posix
