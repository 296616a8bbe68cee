#pragma once

#include "platform/clock.h"
#include "platform/dir_handle.h"
#include "platform/disk.h"
#include "platform/process.h"

namespace wexlo {

// Everything the procedure reaches the world through: the file system, the
// programs it starts (7-Zip) and the clock; and the folder where Wexlo keeps
// its own files (the configuration, the records of running extractions, the
// lock), opened once at start-up rather than taken from the working
// directory each time. The program runs on the machine's; a test hands its
// own, in memory.
struct Host {
    Disk& disk;
    ProgramRunner& programs;
    Clock& clock;
    // Opened through `disk` by its absolute path, which names it: the
    // records' file is replaced and removed relative to it, never through a
    // path someone could re-point while Wexlo runs.
    DirHandle ownFolder;
};

}  // namespace wexlo
