#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/dir_handle.h"

namespace wexlo {

// Finds the program to start for `program`: a bare name (no "\", "/" or ":")
// is looked up on the executable search path; anything else is a path.
Result<std::string> findProgram(const std::string& program);

// What a started program may change, held to by the system from before the
// program runs, so that neither a fault of its own nor a link swapped in
// lets it write elsewhere. On Linux: Landlock (reading stays free, writing,
// creating, renaming and removing only beneath `writableFolder`, opened
// without following a link) and a file-size limit; where the kernel has no
// Landlock, see unconfinedReason. Windows has neither.
struct ChildRestrictions {
    // Empty: the program may change nothing at all.
    std::string writableFolder;
    // The largest file it may write; writing past it stops the program and
    // the run fails with ErrorKind::TooLarge.
    std::optional<uint64_t> maxFileBytes;
    // The writable folder as we hold it open: then that folder and nothing
    // that took its path since, which `writableFolder` names for messages.
    const DirHandle* heldFolder = nullptr;
};
// A program run with restrictions that waits to open a named pipe (one put
// in the place of a file it was to read, which no writer will ever open) is
// ended on Linux, and the run fails with ErrorKind::Stuck.

// Why programs run with restrictions cannot be held to them here (the
// kernel has no Landlock, or it is disabled), so that they run without;
// none where they are held, and on Windows, which has no such facility.
std::optional<std::string> unconfinedReason();

// What runProgram holds a program run with restrictions to on this machine,
// so that a stand-in for it (the tests' scripted 7-Zip) holds its runs to no
// more than the machine would: the writable folder where the kernel can
// (none on Windows, nor where unconfinedReason gives one), the file size
// everywhere but on Windows.
struct ChildHolds {
    bool writableFolder = false;
    bool maxFileBytes = false;
};
ChildHolds childHolds();

// Starts the program with the argument vector, without a shell, in our own
// process group, and waits for it. Standard input is a pipe that holds
// `input` and is closed after it when there is one, so that a secret never
// shows in the child's argument vector; otherwise the null device. Standard
// output and standard error go, in write order, into the result's value when
// `capture` is set and are discarded otherwise. Fails when the program cannot
// start, exits with a non-zero status or ends abnormally, and refuses an
// input the pipe cannot hold at once (ErrorKind::Refused).
//
// The program does not outlive us: when we die, killed or crashed, the system
// ends it. On Linux that happens when the calling *thread* ends, so only a
// thread that lasts as long as the process, the main flow, may call this.
//
// With `restrictions`, the program is held to them (see ChildRestrictions);
// a restriction that can be had but fails to be set up fails the run before
// the program starts.
//
// `whileWaiting`, when set, is called in the calling thread about every
// 250 ms while the program runs, so that work which must not wait for it
// (however long it takes, or if it hangs) is done meanwhile.
using WhileWaiting = std::function<void()>;
Result<std::string> runProgram(const std::string& program, const std::vector<std::string>& args,
                               bool capture, const std::optional<std::string>& input = std::nullopt,
                               const std::optional<ChildRestrictions>& restrictions = std::nullopt,
                               const WhileWaiting& whileWaiting = {});

// Runs programs as runProgram does, handed to what starts 7-Zip, as ninja
// hands its builder a command runner: the machine's (realPrograms) in the
// program, a scripted 7-Zip in the tests of the procedure.
class ProgramRunner {
  public:
    virtual ~ProgramRunner() = default;
    virtual Result<std::string> run(const std::string& program,
                                    const std::vector<std::string>& args, bool capture,
                                    const std::optional<std::string>& input,
                                    const std::optional<ChildRestrictions>& restrictions,
                                    const WhileWaiting& whileWaiting) = 0;
};

// The machine's: runProgram.
ProgramRunner& realPrograms();

// None, or an ErrorKind::Refused error when the program or an argument holds
// one of `refusedChars`, which the system or the child would not receive as
// written. runProgram checks with the host's set before it starts anything.
Status checkProgramText(const std::string& program, const std::vector<std::string>& args,
                        std::string_view refusedChars);

// How a character refused in a text for the system or a child is named in
// the message.
std::string characterName(char c);

// UTF-8 text as a console program such as 7-Zip reads it from a pipe: on
// Windows in the system's OEM code page, none when that code page has no
// character for one of its own; unchanged elsewhere.
std::optional<std::string> childInputText(std::string_view text);

// Characters beyond the line feed at which a console program such as 7-Zip
// stops reading a line from a pipe: Ctrl+Z on Windows, whose C runtime takes
// it for the end of text input; none elsewhere.
std::string_view childInputStops();

// For each byte, whether it starts a two-byte character in the code page a
// console program such as 7-Zip writes into a pipe; all false where that is
// UTF-8 or a single-byte code page.
using LeadBytes = std::array<bool, 256>;
const LeadBytes& childOutputLeadBytes();

// What a console program such as 7-Zip wrote into a pipe, as UTF-8 text for a
// message: on Windows converted from the system's OEM code page, in which it
// writes there; unchanged elsewhere.
std::string childOutputText(std::string_view output);

// Text a console program such as 7-Zip wrote into a pipe, as UTF-8: on
// Windows converted from the code page it is written in, none when it holds a
// byte sequence that code page does not define; on POSIX the bytes as they
// are, which are the names the system uses.
std::optional<std::string> childOutputToUtf8(std::string_view output);

}  // namespace wexlo
