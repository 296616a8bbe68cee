#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"
#include "support/manual_clock.h"
#include "support/memory_disk.h"
#include "support/scripted_7z.h"

namespace wexlo::support {

// The host in memory that the tests of the procedure hand it: the disk, a
// 7-Zip played on it, the manual clock both run on, and Wexlo's own folder
// on that disk.
struct MemoryHost {
    MemoryDisk disk;
    ManualClock clock;
    Scripted7z sevenZip{disk, &clock};
    Host host;

    explicit MemoryHost(const std::string& ownFolder = MemoryDisk::at("wexlo"))
        : host{disk, sevenZip, clock, openOwnFolder(disk, ownFolder)} {}
    MemoryHost(const MemoryHost&) = delete;
    MemoryHost& operator=(const MemoryHost&) = delete;

  private:
    static DirHandle openOwnFolder(MemoryDisk& disk, const std::string& path) {
        disk.addFolder(path);
        return std::move(disk.openDir(path).value);
    }
};

}  // namespace wexlo::support
