#pragma once

// Crashes as users meet them, with Debian's 7-Zip: wexlo and its 7-Zip are
// killed together half-way through an archive, the user does what users do
// before the next start. 7-Zip is run in short slices and stopped once it
// writes a given file, so the crash falls where the case needs it. wexlo can
// be started straight or as the only child of a program that runs it (a
// tracer).

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "e2e/e2e.h"

namespace wexlo::support {

using namespace std::chrono_literals;

inline const std::string kRecord = "wexlo-pending.json";

// The state letter of a process's threads, from /proc: 'T' when stopped,
// 'Z' when it has ended. Empty when it is gone.
inline std::string threadStates(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::string states;
    DIR* d = ::opendir(tasks.c_str());
    if (d == nullptr) return states;
    while (const struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size()) states += stat[close + 2];
    }
    ::closedir(d);
    return states;
}

inline bool processEnded(pid_t pid) {
    const std::string states = threadStates(pid);
    return states.empty() || states.find('Z') != std::string::npos;
}

inline bool processStopped(pid_t pid) {
    const std::string states = threadStates(pid);
    return !states.empty() && states.find_first_not_of("Tt") == std::string::npos;
}

// The program a process runs; empty when it is gone.
inline std::string programOf(pid_t pid) {
    char target[4096];
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(exe.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// A child process of `parent` (running `program`, when given); -1 when it
// has none.
inline pid_t childOf(pid_t parent, const std::string& program = "") {
    DIR* d = ::opendir("/proc");
    pid_t found = -1;
    while (const struct dirent* e = d ? ::readdir(d) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
            state != 'Z' && (program.empty() || programOf(pid) == program)) {
            found = pid;
            break;
        }
    }
    if (d) ::closedir(d);
    return found;
}

inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// A file as the user left it.
struct Kept {
    std::string content;
    mode_t mode = 0;
};

inline Kept kept(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {readTestFile(path), st.st_mode & 07777};
}

inline void expectKept(const std::string& path, const Kept& before) {
    ASSERT_TRUE(pathExists(path)) << path << " is gone";
    const Kept now = kept(path);
    EXPECT_TRUE(now.content == before.content) << path << " changed";
    EXPECT_EQ(now.mode, before.mode) << path;
}

inline void setMtime(const std::string& path, int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// How users change a file: in place, or as most editors save, by writing a
// new file and renaming it over the old one, longer or shorter than before.
enum class Save { InPlace, ByRename, ByRenameShorter };

inline void appendAsUser(const std::string& path, const std::string& more, Save how) {
    const Kept before = kept(path);
    if (how == Save::InPlace) {
        std::ofstream(path, std::ios::app | std::ios::binary) << more;
        return;
    }
    const std::string temporary = path + ".swp";
    writeTestFile(temporary, how == Save::ByRename ? before.content + more : more);
    ASSERT_EQ(::chmod(temporary.c_str(), before.mode), 0);
    ASSERT_EQ(::rename(temporary.c_str(), path.c_str()), 0) << path;
}

// Mounting in a mount namespace of the test process's own, so that nothing
// shows outside it. Empty when that can be done, otherwise why not.
inline const std::string& privateMounts() {
    static const std::string why = []() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace of its own: ") + std::strerror(errno);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        return "";
    }();
    return why;
}

// A mount that goes with the object.
class Mounted {
  public:
    Mounted(const std::string& source, const std::string& at, const char* type,
            unsigned long flags) {
        ok_ = ::mount(source.c_str(), at.c_str(), type, flags, nullptr) == 0;
        EXPECT_TRUE(ok_) << "mount " << at << ": " << std::strerror(errno);
        if (ok_) at_ = at;
    }
    ~Mounted() { unmount(); }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    void unmount() {
        if (!at_.empty()) {
            EXPECT_EQ(::umount2(at_.c_str(), 0), 0) << std::strerror(errno);
        }
        at_.clear();
    }

  private:
    bool ok_ = false;
    std::string at_;
};

// Large enough that 7-Zip takes many slices over it.
inline const std::string& big() {
    static const std::string bytes = randomBytes(24 << 20, 19);
    return bytes;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Three small files around a large one, in this order.
inline Entries aroundBig(const std::string& folder = "") {
    return {
        {folder + "1.txt", "first\n"}, {folder + "2-big.bin", big()}, {folder + "3.txt", "last\n"}};
}

// Flips bytes in the archive's copy of `content`, counted from its end, so
// that 7-Zip fails on the entry's CRC.
inline void corrupt(const std::string& archive, const std::string& content, size_t fromEnd) {
    std::string bytes = readTestFile(archive);
    const size_t at = bytes.find(content);
    ASSERT_NE(at, std::string::npos);
    for (size_t i = 0; i < 16; ++i)
        bytes[at + content.size() - fromEnd + i] ^= 0x5A;
    writeTestFile(archive, bytes);
}

// Every file and folder under `dir` by its path below it, not following
// links: a file by its bytes, a link by "-> " and its target, a folder by
// "/". Wexlo's own folders are left out unless `withWorkFolders`.
inline std::map<std::string, std::string> treeOf(const std::string& dir,
                                                 bool withWorkFolders = false) {
    std::map<std::string, std::string> tree;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        const std::string below = pending.back();
        pending.pop_back();
        DIR* d = ::opendir((dir + below).c_str());
        if (d == nullptr) continue;
        while (const struct dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (!withWorkFolders &&
                (name.starts_with(".wexlo-partial-") || name.starts_with(".wexlo-complete-")))
                continue;
            const std::string rel = below + "/" + name;
            struct stat st {};
            if (::lstat((dir + rel).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                tree[rel] = "/";
                pending.push_back(rel);
            } else if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t n = ::readlink((dir + rel).c_str(), target, sizeof target);
                tree[rel] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
            } else {
                tree[rel] = readTestFile(dir + rel);
            }
        }
        ::closedir(d);
    }
    return tree;
}

// Wexlo's own folders anywhere under `dir`.
inline std::vector<std::string> workFoldersUnder(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& [rel, content] : treeOf(dir, true)) {
        const std::string name = rel.substr(rel.rfind('/') + 1);
        if (name.starts_with(".wexlo-partial-") || name.starts_with(".wexlo-complete-"))
            found.push_back(dir + rel);
    }
    return found;
}

// How wexlo is started: the program the test runs, wexlo itself or a tracer
// that runs it as its only child, and what it adds to the environment.
struct Launch {
    std::string program = WEXLO_BINARY;
    bool traced = false;
    std::vector<std::pair<std::string, std::string>> env;
};

class UserCrashBase : public E2E {
  protected:
    void SetUp() override {
        E2E::SetUp();
        if (access(kRealSevenZip, X_OK) != 0) GTEST_SKIP() << "no " << kRealSevenZip;
    }

    // Makes a ZIP archive of the entries, stored uncompressed in this order.
    void pack(const std::string& archive, const Entries& entries,
              const std::vector<std::string>& extra = {}) {
        const std::string src = path("packed/" + std::to_string(packed_++));
        makeTestDirs(src);
        for (const auto& [name, content] : entries) {
            const size_t slash = name.rfind('/');
            if (slash != std::string::npos) makeTestDirs(src + "/" + name.substr(0, slash));
            writeTestFile(src + "/" + name, content);
        }
        std::vector<std::string> args = {"-tzip", "-mx0"};
        args.insert(args.end(), extra.begin(), extra.end());
        makeArchive(archive, {src + "/*"}, args);
    }

    // Writes config.json and starts wexlo as `launch` says.
    std::unique_ptr<Child> launch(const Settings& s) {
        writeTestFile(work / "config.json", s.json());
        return std::make_unique<Child>(launch_.program, options(launch_.env));
    }

    // The id of the wexlo process the child is or runs. A tracer may start
    // other children of its own to try what the system allows.
    pid_t wexloOf(Child& child) {
        if (!launch_.traced) return child.pid();
        pid_t wexlo = -1;
        EXPECT_TRUE(waitFor([&] { return (wexlo = childOf(child.pid(), WEXLO_BINARY)) > 0; }, 10s));
        return wexlo;
    }

    // Lets the running wexlo finish its first pass, then stops it like Ctrl+C.
    std::vector<std::string> finishPass(Child& child) {
        EXPECT_TRUE(child.waitForErr(kStartLine, 60s)) << child.errSoFar();
        ::kill(wexloOf(child), SIGINT);
        last = child.finish();
        EXPECT_EQ(last.exitCode, 0) << last.err;
        return logMessages(last.err);
    }

    // Starts wexlo and runs its 7-Zip in short slices until `ready` holds
    // while it is stopped. Returns wexlo with 7-Zip stopped, and 7-Zip's id.
    // A traced 7-Zip is never stopped (a stop and a continue can cross in the
    // tracer, leaving it stopped for good): the tracer holds it where the
    // test needs it.
    std::pair<std::unique_ptr<Child>, pid_t> stopWhen(const Settings& s,
                                                      const std::function<bool()>& ready) {
        auto child = launch(s);
        const pid_t wexlo = wexloOf(*child);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        pid_t sevenZip = -1;
        while (launch_.traced && std::chrono::steady_clock::now() < deadline) {
            if (sevenZip < 0 || processEnded(sevenZip)) sevenZip = childOf(wexlo);
            if (sevenZip > 0 && ready()) return {std::move(child), sevenZip};
            std::this_thread::sleep_for(100us);
        }
        while (std::chrono::steady_clock::now() < deadline) {
            if (sevenZip < 0 || processEnded(sevenZip)) sevenZip = childOf(wexlo);
            if (sevenZip < 0) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            if (::kill(sevenZip, SIGSTOP) != 0 ||
                !waitFor([&] { return processEnded(sevenZip) || processStopped(sevenZip); }, 10s) ||
                processEnded(sevenZip)) {
                sevenZip = -1;
                continue;
            }
            if (ready()) return {std::move(child), sevenZip};
            ::kill(sevenZip, SIGCONT);
            std::this_thread::sleep_for(2ms);
        }
        child->waitForErr(kStartLine, 1s);
        ADD_FAILURE() << "7-Zip never got there: " << child->errSoFar();
        return {std::move(child), -1};
    }

    // Kills wexlo; its 7-Zip must die with it. Its output goes to `last`.
    void crash(std::unique_ptr<Child> child, pid_t sevenZip) {
        ::kill(wexloOf(*child), SIGKILL);
        if (sevenZip > 0) {
            EXPECT_TRUE(waitFor([&] { return processEnded(sevenZip); }, 10s))
                << "7-Zip outlived wexlo";
            ::kill(sevenZip, SIGKILL);
        }
        last = child->finish();
        EXPECT_EQ(last.termSignal, SIGKILL) << last.err;
    }

    // Starts wexlo and kills it with its 7-Zip once 7-Zip writes `file`,
    // given by a function since a new folder's temporary name is not known
    // beforehand. `whole` is what the file holds complete. Returns the record
    // that was on disk.
    std::string crashWhenWriting(const Settings& s, const std::function<std::string()>& file,
                                 const std::string& whole = big()) {
        auto [wexlo, sevenZip] = stopWhen(s, [&] {
            const std::string f = file();
            return !f.empty() && pathExists(f);
        });
        const std::string record = pathExists(path(kRecord)) ? readTestFile(path(kRecord)) : "";
        EXPECT_FALSE(file().empty() || readTestFile(file()) == whole) << "not cut: " << file();
        crash(std::move(wexlo), sevenZip);
        return record;
    }

    // `name` inside the temporary folder 7-Zip writes the archive into.
    std::function<std::string()> inNewFolder(const std::string& archive, const std::string& name,
                                             const std::string& dir = "scan") {
        return [this, archive, name, dir] {
            const std::string folder = partialFolderIn(path(dir), archive);
            return folder.empty() ? folder : folder + "/" + name;
        };
    }

    // Every entry is in `dir`, whole.
    void expectComplete(const std::string& dir, const Entries& entries) {
        for (const auto& [name, content] : entries) {
            const std::string file = dir + "/" + name;
            ASSERT_TRUE(pathExists(file)) << file << " is missing";
            const std::string found = readTestFile(file);
            EXPECT_TRUE(found == content)
                << file << ": " << found.size() << " bytes, the archive's " << content.size();
        }
    }

    // The next start, one pass.
    std::vector<std::string> restart(const Settings& s) {
        auto child = launch(s);
        const std::vector<std::string> log = finishPass(*child);
        EXPECT_EQ(countPrefix(log, "警告: 无法写入解压记录"), 0u) << last.err;
        return log;
    }

    Launch launch_;
    int packed_ = 0;
};

}  // namespace wexlo::support
