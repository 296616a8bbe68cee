/*
 * Measures a real wexlo process from outside, through its log, /proc and its CPU clock.
 * measureIdle writes the configuration, starts the process and polls the log until the first pass
 * is over; then it samples the CPU time on both sides of a sleep and stops the process. Only after
 * that is the log read as a whole, to confirm that the run was the expected one. The readers of
 * /proc and of the clock return -1 when they have no figure.
 */
#include "idle.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "spawn.h"

namespace wexlo::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Escapes quotes and backslashes only, so the text must not contain control characters.
std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// With skip_if_exist on and overwrite off, archives beside their target folders are listed but not
// extracted, and a stability time of 0 keeps waiting out of the first pass.
std::string configFor(const std::string& treeRoot, const std::string& fake7z, int intervalMin) {
    return "{\n    \"scan_dirs\": [" + jsonText(treeRoot) +
           "],\n    \"file_types\": [\".rar\", \".zip\"],\n    \"interval\": " +
           std::to_string(intervalMin) +
           ",\n    \"overwrite\": false,\n    \"password\": \"\",\n    \"seven_zip_path\": " +
           jsonText(fake7z) + ",\n    \"skip_if_exist\": true,\n    \"file_stable_seconds\": 0\n}";
}

// A file that cannot be read counts as empty: the poll then simply tries again, and the /proc
// readers find no field and return -1.
std::string readText(const std::string& path) {
    const Result<std::string> text = readFile(path);
    return text.ok() ? text.value : std::string();
}

// utime + stime of the whole process, in clock ticks.
long cpuTicks(pid_t pid) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are counted from the last one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    // Counted from field 3 (state): utime is field 14, stime field 15.
    if (values.size() < 13) return -1;
    // Field n sits at index n - 3, hence 11 and 12.
    return std::stol(values[11]) + std::stol(values[12]);
}

// Covers all threads of the process, in far finer steps than the ticks: 1 s and 500,000,000 ns
// give 1500 ms.
double cpuClockMs(pid_t pid) {
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double peakRssMB(pid_t pid) {
    std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
    // stod skips the blanks and stops before the unit: 20000 kB gives 20.48.
    for (std::string line; std::getline(status, line);) {
        // Given in kB of 1024 bytes.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024 / 1e6;
    }
    return -1;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Waits until the log shows the ticker's start line; false when the process
// ended first or `limit` passed.
bool waitForFirstPass(pid_t pid, const std::string& log, Clock::duration limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (readText(log).find("定时任务已启动") != std::string::npos) return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        // The poll's step also bounds how finely the first pass can be timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Status stop(pid_t pid, const std::string& log) {
    ::kill(pid, SIGINT);
    int status = 0;
    // A signal may interrupt the wait, and the child would then stay unreaped, so it is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by the signal itself fails here too: the process has to catch SIGINT and return 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return makeError("wexlo did not exit with status 0 after SIGINT; log:\n" + readText(log));
    return std::nullopt;
}

}  // namespace

Result<IdleFigures> measureIdle(const std::string& wexlo, const std::string& fake7z,
                                const std::string& workDir, const std::string& treeRoot,
                                int idleSeconds, const std::function<void()>& meanwhile) {
    Result<IdleFigures> result;
    // The division drops less than a minute, so adding 2 leaves more than a minute to spare: 60 s
    // gives 3 minutes, and so does 119 s.
    const int intervalMin = idleSeconds / 60 + 2;
    if ((result.err =
             writeFile(workDir + "/config.json", configFor(treeRoot, fake7z, intervalMin))))
        return result;
    const std::string log = workDir + "/wexlo.log";
    const Clock::time_point started = Clock::now();
    const pid_t pid = spawnLogged(wexlo, workDir, log);
    if (pid < 0) {
        result.err = makeError("cannot start " + wexlo);
        return result;
    }
    if (!waitForFirstPass(pid, log, std::chrono::minutes(10))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        result.err = makeError("the first pass did not end; log:\n" + readText(log));
        return result;
    }
    IdleFigures& figures = result.value;
    figures.firstPassSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The high-water mark never falls by itself; read now, it covers start-up and the first pass
    // but not the wait.
    figures.peakRssMB = peakRssMB(pid);

    const long ticksBefore = cpuTicks(pid);
    const double cpuBefore = cpuClockMs(pid);
    const Clock::time_point waitEnd = Clock::now() + std::chrono::seconds(idleSeconds);
    // An empty function or one that throws would end the whole benchmark through std::terminate.
    std::thread other(meanwhile);
    std::this_thread::sleep_until(waitEnd);
    const long ticksAfter = cpuTicks(pid);
    const double cpuAfter = cpuClockMs(pid);
    // Joined only after the second samples, so work that outlasts the wait does not stretch the
    // measured span.
    other.join();
    // At 100 ticks per second a tick is 10 ms, and a difference of 2 ticks becomes 20 ms.
    figures.tickMs = 1000.0 / ::sysconf(_SC_CLK_TCK);
    figures.idleTicksMs = (ticksAfter - ticksBefore) * figures.tickMs;
    figures.idleCpuMs = cpuAfter - cpuBefore;
    figures.startCpuMs = cpuBefore;

    if ((result.err = stop(pid, log))) return result;
    const std::string text = readText(log);
    const size_t found = text.find("发现 ");
    // The searched text is 7 bytes long in UTF-8, two characters of 3 bytes and a space; atol then
    // reads up to the first non-digit.
    if (found != std::string::npos) figures.archivesFound = std::atol(text.c_str() + found + 7);
    // Every archive has its target folder: each one is listed once and skipped.
    if (countOf(text, "：目标目录已存在 ") != static_cast<size_t>(figures.archivesFound) ||
        text.find("定时触发") != std::string::npos || ticksBefore < 0 || cpuBefore < 0) {
        result.err = makeError("unexpected run of wexlo; log:\n" + text);
    }
    return result;
}

}  // namespace wexlo::bench
