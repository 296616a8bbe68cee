// The disk in memory against the machine's: the same calls on the same
// folders must end alike, or the tests of the procedure that run on it pass
// on a disk unlike the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/path.h"
#include "support/memory_disk.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::MemoryDisk;

// How a call ended: "ok", or the kind of its error.
std::string outcome(const Status& err) {
    if (!err) return "ok";
    switch (err->kind) {
        case ErrorKind::NotFound:
            return "not found";
        case ErrorKind::Exists:
            return "exists";
        // Kinds are told apart no further: two disks that fail for different reasons beyond the
        // two above both give "failed" and count as alike.
        default:
            return "failed";
    }
}

// Every name below the held folder, through the disk, with "/" after a folder's.
void listBelow(Disk& disk, const DirHandle& dir, const std::string& prefix,
               std::vector<std::string>& out) {
    std::vector<DirEntry> entries;
    // A folder that cannot be read adds no names and raises no error here, so it shows in a
    // comparison only as names that one side lacks.
    if (disk.readDirAt(dir, entries)) return;
    for (const DirEntry& entry : entries) {
        out.push_back(prefix + entry.name + (entry.isDir ? "/" : ""));
        if (!entry.isDir) continue;
        // Opened by name from the held folder, with the prefix growing by one element a level: the
        // file inside "d" comes out as "d/f".
        if (Result<DirHandle> sub = disk.openDirAt(dir, entry.name); sub.ok())
            listBelow(disk, sub.value, prefix + entry.name + "/", out);
    }
}

// Starts from an empty prefix, so names are relative to the held folder and the lists of two disks
// can be compared. Before a case's call it gives "a", "d/", "d/f", "empty/".
std::vector<std::string> tree(Disk& disk, const DirHandle& dir) {
    std::vector<std::string> out;
    listBelow(disk, dir, "", out);
    // The order in which a disk lists its entries must not count as a difference.
    std::sort(out.begin(), out.end());
    return out;
}

// One call on a folder that holds a file "a", a folder "d" with a file in it
// and an empty folder "empty".
struct Case {
    const char* name;
    std::function<Status(Disk&, const DirHandle&)> call;
};

// No case names an expected end. The machine's disk supplies it at run time, so a case whose end
// depends on the host, such as a name in other letters, needs no variant per system.
const Case kCases[] = {
    {"a file renamed onto its own name, never replacing",
     [](Disk& disk, const DirHandle& in) { return disk.renameNoReplaceAt(in, "a", in, "a"); }},
    {"a folder renamed onto its own name, never replacing",
     [](Disk& disk, const DirHandle& in) { return disk.renameNoReplaceAt(in, "d", in, "d"); }},
    {"a held folder renamed onto its own name",
     [](Disk& disk, const DirHandle& in) -> Status {
         // An open that fails is returned as the end of the case and compared like any other. The
         // handle stays open through the rename.
         Result<DirHandle> d = disk.openDirAt(in, "d");
         if (!d.ok()) return d.err;
         return disk.renameHeldDir(d.value, in, "d", in, "d");
     }},
    {"a file renamed onto an empty folder, never replacing",
     [](Disk& disk, const DirHandle& in) { return disk.renameNoReplaceAt(in, "a", in, "empty"); }},
    {"a file renamed onto an empty folder, replacing",
     [](Disk& disk, const DirHandle& in) { return disk.renameReplaceAt(in, "a", in, "empty"); }},
    {"a file renamed onto a file in another folder, never replacing",
     [](Disk& disk, const DirHandle& in) -> Status {
         // "d" already holds "f", so the target is taken; were it replaced, "a" would be gone from
         // the tree compared afterwards.
         Result<DirHandle> d = disk.openDirAt(in, "d");
         if (!d.ok()) return d.err;
         return disk.renameNoReplaceAt(in, "a", d.value, "f");
     }},
    {"a name of two elements looked at",
     [](Disk& disk, const DirHandle& in) { return disk.lstatAt(in, "d/f").err; }},
    {"a folder removed with what it holds",
     [](Disk& disk, const DirHandle& in) { return disk.removeAllAt(in, "d"); }},
    {"a name looked at in other letters",
     [](Disk& disk, const DirHandle& in) { return disk.lstatAt(in, "A").err; }},
    {"a folder renamed onto a name in other letters, never replacing",
     [](Disk& disk, const DirHandle& in) { return disk.renameNoReplaceAt(in, "empty", in, "A"); }},
    {"a file put in place of a folder",
     [](Disk& disk, const DirHandle& in) { return disk.replaceFileAt(in, "d", "x", false); }},
    {"a folder removed as a file",
     [](Disk& disk, const DirHandle& in) { return disk.removeFileAt(in, "empty"); }},
    {"a missing file removed",
     [](Disk& disk, const DirHandle& in) { return disk.removeFileAt(in, "missing"); }},
    {"a folder made under a taken name",
     [](Disk& disk, const DirHandle& in) { return disk.createDirAt(in, "a").err; }},
    {"a file opened as a folder",
     [](Disk& disk, const DirHandle& in) { return disk.openDirAt(in, "a").err; }},
};

TEST(DiskContract, TheDiskInMemoryEndsEachCallAsTheMachinesDoes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since the calls change the folders: once "d" is removed, a
        // later case would have nothing to open.
        support::TempDir tmp;
        const std::string real = tmp / "in";
        support::makeTestDirs(joinPath(real, "d"));
        support::writeTestFile(joinPath(real, "a"), "a");
        support::writeTestFile(joinPath(joinPath(real, "d"), "f"), "f");
        support::makeTestDirs(joinPath(real, "empty"));
        MemoryDisk memory;
        const std::string inMemory = MemoryDisk::at("in");
        memory.addFile(MemoryDisk::under(inMemory, "a"), "a");
        memory.addFile(MemoryDisk::under(inMemory, "d/f"), "f");
        memory.addFolder(MemoryDisk::under(inMemory, "empty"));

        Result<DirHandle> realIn = realDisk().openDir(real);
        Result<DirHandle> memoryIn = memory.openDir(inMemory);
        // Ends the whole test, not only this case, as both handles are used below.
        ASSERT_TRUE(realIn.ok() && memoryIn.ok());
        const std::string want = outcome(c.call(realDisk(), realIn.value));
        EXPECT_EQ(outcome(c.call(memory, memoryIn.value)), want);
        // Equal ends could hide unlike effects, such as a rename that reports "ok" and moves
        // nothing, so the names left are compared too. What the files hold is not.
        EXPECT_EQ(tree(memory, memoryIn.value), tree(realDisk(), realIn.value));
    }
}

}  // namespace
}  // namespace wexlo
