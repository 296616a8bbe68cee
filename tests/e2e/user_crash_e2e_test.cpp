// Crashes as users meet them, with Debian's 7-Zip: wexlo and its 7-Zip are
// killed together half-way through an archive, the user does what users do
// before the next start, and that start must cost them no file. 7-Zip is
// run in short slices and stopped once it writes a given file, so the crash
// falls where the case needs it.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;

const std::string kRecord = "wexlo-pending.json";

// The state letter of a process's threads, from /proc: 'T' when stopped,
// 'Z' when it has ended. Empty when it is gone.
std::string threadStates(pid_t pid) {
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

bool ended(pid_t pid) {
    const std::string states = threadStates(pid);
    return states.empty() || states.find('Z') != std::string::npos;
}

bool stopped(pid_t pid) {
    const std::string states = threadStates(pid);
    return !states.empty() && states.find_first_not_of("Tt") == std::string::npos;
}

// A child process of `parent`; -1 when it has none.
pid_t childOf(pid_t parent) {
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
            state != 'Z') {
            found = pid;
            break;
        }
    }
    if (d) ::closedir(d);
    return found;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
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

Kept kept(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {readTestFile(path), st.st_mode & 07777};
}

void expectKept(const std::string& path, const Kept& before) {
    ASSERT_TRUE(pathExists(path)) << path << " is gone";
    const Kept now = kept(path);
    EXPECT_TRUE(now.content == before.content) << path << " changed";
    EXPECT_EQ(now.mode, before.mode) << path;
}

void setMtime(const std::string& path, int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// How users change a file: in place, or as most editors save, by writing a
// new file and renaming it over the old one, longer or shorter than before.
enum class Save { InPlace, ByRename, ByRenameShorter };

void appendAsUser(const std::string& path, const std::string& more, Save how) {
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
const std::string& privateMounts() {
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
const std::string& big() {
    static const std::string bytes = randomBytes(24 << 20, 19);
    return bytes;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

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

    // Starts wexlo and runs its 7-Zip in short slices until `ready` holds
    // while it is stopped. Returns wexlo with 7-Zip stopped, and 7-Zip's id.
    std::pair<std::unique_ptr<Child>, pid_t> stopWhen(const Settings& s,
                                                      const std::function<bool()>& ready) {
        auto wexlo = start(s);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        pid_t sevenZip = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            if (sevenZip < 0 || ended(sevenZip)) sevenZip = childOf(wexlo->pid());
            if (sevenZip < 0) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            if (::kill(sevenZip, SIGSTOP) != 0 ||
                !waitFor([&] { return ended(sevenZip) || stopped(sevenZip); }, 10s) ||
                ended(sevenZip)) {
                sevenZip = -1;
                continue;
            }
            if (ready()) return {std::move(wexlo), sevenZip};
            ::kill(sevenZip, SIGCONT);
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "7-Zip never got there: " << wexlo->errSoFar();
        return {std::move(wexlo), -1};
    }

    // Kills wexlo; its 7-Zip must die with it. Its output goes to `last`.
    void crash(std::unique_ptr<Child> wexlo, pid_t sevenZip) {
        wexlo->signal(SIGKILL);
        if (sevenZip > 0) {
            EXPECT_TRUE(waitFor([&] { return ended(sevenZip); }, 10s)) << "7-Zip outlived wexlo";
            ::kill(sevenZip, SIGKILL);
        }
        last = wexlo->finish();
        EXPECT_EQ(last.termSignal, SIGKILL) << last.err;
    }

    // Starts wexlo and kills it with its 7-Zip once 7-Zip writes `file`,
    // given by a function since a new folder's temporary name is not known
    // beforehand. Returns the record that was on disk.
    std::string crashWhenWriting(const Settings& s, const std::function<std::string()>& file) {
        auto [wexlo, sevenZip] = stopWhen(s, [&] {
            const std::string f = file();
            return !f.empty() && pathExists(f);
        });
        const std::string record = pathExists(path(kRecord)) ? readTestFile(path(kRecord)) : "";
        EXPECT_FALSE(file().empty() || readTestFile(file()) == big()) << "not cut: " << file();
        crash(std::move(wexlo), sevenZip);
        return record;
    }

    // `name` inside the temporary folder 7-Zip writes the archive into.
    std::function<std::string()> inNewFolder(const std::string& archive, const std::string& name) {
        return [this, archive, name] {
            const std::string dir = partialFolderIn(path("scan"), archive);
            return dir.empty() ? dir : dir + "/" + name;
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
        const std::vector<std::string> log = runOnePass(s);
        EXPECT_EQ(countPrefix(log, "警告: 无法写入解压记录"), 0u) << last.err;
        return log;
    }

    int packed_ = 0;
};

using LongUserCrash = UserCrashBase;

// Three small files around a large one, in this order.
Entries aroundBig(const std::string& folder = "") {
    return {
        {folder + "1.txt", "first\n"}, {folder + "2-big.bin", big()}, {folder + "3.txt", "last\n"}};
}

class UserSaves : public UserCrashBase, public ::testing::WithParamInterface<Save> {};

std::string saveName(const ::testing::TestParamInfo<Save>& info) {
    return info.param == Save::InPlace    ? "InPlace"
           : info.param == Save::ByRename ? "ByRename"
                                          : "ByRenameShorter";
}

// 1. The user's own files, there before, which the archive also lists,
// changed after the crash: they stay as the user left them.
TEST_P(UserSaves, ChangesToTheUsersFilesAfterTheCrashStay) {
    Entries entries = {{"LICENSE", "the archive's licence\n"},
                       {"notes.txt", "the archive's notes\n"}};
    const Entries inner = aroundBig("pkg/");
    entries.insert(entries.end(), inner.begin(), inner.end());
    pack(path("scan/bundle.zip"), entries);
    writeTestFile(path("scan/notes.txt"), "my notes\n");
    writeTestFile(path("scan/LICENSE"), "my licence\n");

    crashWhenWriting(Settings{}, inNewFolder("bundle.zip", "pkg/2-big.bin"));
    appendAsUser(path("scan/notes.txt"), "more of my notes\n", GetParam());
    ASSERT_EQ(::chmod(path("scan/LICENSE").c_str(), 0600), 0);
    const Kept notes = kept(path("scan/notes.txt"));
    const Kept licence = kept(path("scan/LICENSE"));

    const std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: bundle.zip → " + path("scan"))) << last.err;
    expectKept(path("scan/notes.txt"), notes);
    expectKept(path("scan/LICENSE"), licence);
    if (GetParam() != Save::ByRenameShorter) {
        EXPECT_EQ(notes.content, "my notes\nmore of my notes\n");
    }
    expectComplete(path("scan"), inner);
    EXPECT_FALSE(pathExists(path(kRecord)));
}

// 2. After a crash while a new folder was filled, the user makes a folder
// under its name and saves a file there: it stays, and with skip_if_exist
// false the archive is extracted whole beside it.
class FolderOfTheTargetsName : public UserCrashBase, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderOfTheTargetsName, KeepsTheUsersFile) {
    const Entries entries = aroundBig();
    pack(path("scan/flat.zip"), entries);
    Settings s;
    s.skipIfExist = GetParam();
    const std::string record = crashWhenWriting(s, inNewFolder("flat.zip", "2-big.bin"));
    EXPECT_NE(record.find(".wexlo-partial-flat.zip-"), std::string::npos) << record;
    EXPECT_FALSE(pathExists(path("scan/flat")));
    makeTestDirs(path("scan/flat"));
    writeTestFile(path("scan/flat/mine.txt"), "saved by the user\n");
    ASSERT_EQ(::chmod(path("scan/flat/mine.txt").c_str(), 0640), 0);
    const Kept mine = kept(path("scan/flat/mine.txt"));

    const std::vector<std::string> log = restart(s);
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan/flat"))) << last.err;
    expectKept(path("scan/flat/mine.txt"), mine);
    EXPECT_EQ(partialFolderIn(path("scan"), "flat.zip"), "");
    if (s.skipIfExist) {
        EXPECT_TRUE(contains(log, "跳过 flat.zip：目标目录已存在 " + path("scan/flat")))
            << last.err;
    } else {
        EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("scan/flat"))) << last.err;
        expectComplete(path("scan/flat"), entries);
    }
}

INSTANTIATE_TEST_SUITE_P(LongUserCrash, FolderOfTheTargetsName, ::testing::Bool());

// 3. The archive of a half-filled new folder is deleted or replaced before
// the restart: nothing shows what was to be written, so the complete photos
// stay where they are, with one warning.
class ArchiveGone : public UserCrashBase, public ::testing::WithParamInterface<bool> {};

TEST_P(ArchiveGone, KeepsTheCompleteFiles) {
    const bool replaced = GetParam();
    const Entries photos = {{"photo1.jpg", randomBytes(50000, 1)},
                            {"photo2.jpg", randomBytes(60000, 2)},
                            {"photo3.jpg", randomBytes(70000, 3)}};
    Entries entries = photos;
    entries.emplace_back("video.mp4", big());
    pack(path("scan/holiday.zip"), entries);
    crashWhenWriting(Settings{}, inNewFolder("holiday.zip", "video.mp4"));
    const std::string partial = partialFolderIn(path("scan"), "holiday.zip");
    ASSERT_NE(partial, "");
    const Entries other = {{"other.txt", "another download\n"}};
    if (replaced) {
        // Written over in place: the same file, with other content.
        pack(path("other.zip"), other);
        writeTestFile(path("scan/holiday.zip"), readTestFile(path("other.zip")));
    } else {
        ASSERT_EQ(::unlink(path("scan/holiday.zip").c_str()), 0);
    }

    const std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "警告: 压缩包 " + path("scan/holiday.zip") +
                                  " 已不存在或已被替换，保留未完成的解压 " + partial +
                                  " 中的全部文件"))
        << last.err;
    EXPECT_EQ(countPrefix(log, "清理未完成的解压"), 0u) << last.err;
    expectComplete(partial, photos);
    EXPECT_FALSE(pathExists(path(kRecord)));
    if (replaced) {
        EXPECT_TRUE(contains(log, "解压完成: holiday.zip → " + path("scan/holiday"))) << last.err;
        expectComplete(path("scan/holiday"), other);
    }
}

INSTANTIATE_TEST_SUITE_P(LongUserCrash, ArchiveGone, ::testing::Bool());

// Flips bytes in the archive's copy of `content`, counted from its end, so
// that 7-Zip fails on the entry's CRC.
void corrupt(const std::string& archive, const std::string& content, size_t fromEnd) {
    std::string bytes = readTestFile(archive);
    const size_t at = bytes.find(content);
    ASSERT_NE(at, std::string::npos);
    for (size_t i = 0; i < 16; ++i)
        bytes[at + content.size() - fromEnd + i] ^= 0x5A;
    writeTestFile(archive, bytes);
}

// 4. No crash: an archive fails on a corrupt entry near its end, every pass.
// The user edits a file that an earlier, good copy of it gave them while a
// failing pass runs: the edit stays, and nothing of the failing run appears.
TEST_P(UserSaves, EditDuringAFailingExtractionStays) {
    const Entries entries = {{"pkg/1.txt", "first\n"},
                             {"pkg/edit.txt", "the archive's text\n"},
                             {"pkg/zz-big.bin", big()}};
    pack(path("scan/broken.zip"), entries);
    corrupt(path("scan/broken.zip"), big().substr(big().size() - 4096), 1000);
    makeTestDirs(path("scan/pkg"));
    writeTestFile(path("scan/pkg/1.txt"), "first\n");
    writeTestFile(path("scan/pkg/edit.txt"), "the archive's text\n");
    Settings s;
    std::vector<std::string> log = restart(s);
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/broken.zip") + " 失败"), 1u) << last.err;
    EXPECT_FALSE(pathExists(path("scan/pkg/zz-big.bin")));
    ASSERT_EQ(readTestFile(path("scan/pkg/edit.txt")), "the archive's text\n");

    auto [wexlo, sevenZip] = stopWhen(s, [&] {
        const std::string f = inNewFolder("broken.zip", "pkg/zz-big.bin")();
        return !f.empty() && pathExists(f);
    });
    ASSERT_GT(sevenZip, 0);
    appendAsUser(path("scan/pkg/edit.txt"), "and the user's\n", GetParam());
    const Kept edited = kept(path("scan/pkg/edit.txt"));
    ::kill(sevenZip, SIGCONT);
    EXPECT_TRUE(wexlo->waitForErr(kStartLine, 60s)) << wexlo->errSoFar();
    wexlo->signal(SIGINT);
    last = wexlo->finish();
    log = logMessages(last.err);
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/broken.zip") + " 失败"), 1u) << last.err;
    expectKept(path("scan/pkg/edit.txt"), edited);
    EXPECT_EQ(readTestFile(path("scan/pkg/1.txt")), "first\n");
    EXPECT_FALSE(pathExists(path("scan/pkg/zz-big.bin")));
    EXPECT_EQ(partialFolderIn(path("scan"), "broken.zip"), "");
}

INSTANTIATE_TEST_SUITE_P(LongUserCrash, UserSaves,
                         ::testing::Values(Save::InPlace, Save::ByRename, Save::ByRenameShorter),
                         saveName);

// 5 and 8. A wrong password: 7-Zip makes empty files before it finds out.
// They go, and nothing of the user's: a file the archive lists whose time is
// hours ahead, one of the same size with other bytes. Entries that 7-Zip
// writes elsewhere ("/abs/x.txt" as "abs/x.txt", "../up.txt" as "up.txt")
// are found there. With the right password every file ends complete.
TEST_F(LongUserCrash, WrongPasswordCostsTheUserNothing) {
    const Entries users = {{"LICENSE", "the user's licence\n"}, {"same.txt", "0123456789\n"}};
    const Entries entries = {{"LICENSE", "the archive's licence, longer\n"},
                             {"same.txt", "abcdefghij\n"},
                             {"_abs/x.txt", "absolute\n"},
                             {"zz/up.txt", "up\n"}};
    pack(path("scan/locked.zip"), entries, {"-pright"});
    // Names 7-Zip refuses to store, put into the archive's headers in place
    // of names of the same length.
    std::string bytes = readTestFile(path("scan/locked.zip"));
    for (const auto& [from, to] :
         {std::pair{"_abs/x.txt", "/abs/x.txt"}, std::pair{"zz/up.txt", "../up.txt"}}) {
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
            bytes.replace(at, std::strlen(to), to);
    }
    writeTestFile(path("scan/locked.zip"), bytes);
    for (const auto& [name, content] : users)
        writeTestFile(path("scan/" + name), content);
    setMtime(path("scan/LICENSE"), ::time(nullptr) + 5 * 3600);
    ASSERT_EQ(::chmod(path("scan/same.txt").c_str(), 0600), 0);
    const Kept licence = kept(path("scan/LICENSE"));
    const Kept same = kept(path("scan/same.txt"));

    Settings s;
    s.password = "wrong";
    std::vector<std::string> log = restart(s);
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/locked.zip") + " 失败"), 1u) << last.err;
    EXPECT_FALSE(pathExists(path("scan/abs/x.txt")));
    EXPECT_FALSE(pathExists(path("scan/up.txt")));
    expectKept(path("scan/LICENSE"), licence);
    expectKept(path("scan/same.txt"), same);

    s.password = "right";
    log = restart(s);
    EXPECT_TRUE(contains(log, "解压完成: locked.zip → " + path("scan"))) << last.err;
    expectComplete(path("scan"), {{"abs/x.txt", "absolute\n"}, {"up.txt", "up\n"}});
    expectKept(path("scan/LICENSE"), licence);
    expectKept(path("scan/same.txt"), same);
}

// 7. An archive whose name is not UTF-8 (GBK bytes) has its record, and
// its half-filled folder is finished by the next start.
TEST_F(LongUserCrash, NameInAnotherEncodingIsRecorded) {
    const std::string name = "\xb2\xe2\xca\xd4";  // "测试" in GBK
    const Entries entries = aroundBig();
    pack(path("gbk.zip"), entries);
    ASSERT_EQ(::rename(path("gbk.zip").c_str(), path("scan/" + name + ".zip").c_str()), 0);
    const std::string record =
        crashWhenWriting(Settings{}, inNewFolder(name + ".zip", "2-big.bin"));
    EXPECT_NE(record, "");
    EXPECT_EQ(countPrefix(logMessages(last.err), "警告: 无法写入解压记录"), 0u) << last.err;

    const std::vector<std::string> log = restart(Settings{});
    EXPECT_EQ(countPrefix(log, "清理未完成的解压: "), 1u) << last.err;
    EXPECT_EQ(countPrefix(log, "解压完成: "), 1u) << last.err;
    expectComplete(path("scan/" + name), entries);
    EXPECT_EQ(partialFolderIn(path("scan"), name + ".zip"), "");
    EXPECT_FALSE(pathExists(path(kRecord)));
}

// 10. The scan folder is reached through a link that the user points at
// another disk, holding folders of the same names, before the restart:
// nothing there is touched; pointed back, the half folder is finished.
TEST_F(LongUserCrash, ScanFolderLinkedElsewhereIsLeftAlone) {
    makeTestDirs(path("disk-a/dl"));
    makeTestDirs(path("disk-b/dl"));
    ASSERT_EQ(::symlink("disk-a", path("linked").c_str()), 0);
    const Entries entries = aroundBig();
    pack(path("disk-a/dl/flat.zip"), entries);
    Settings s;
    s.scanDirs = {"linked/dl"};
    const auto partialIn = [&](const std::string& disk) {
        return partialFolderIn(path(disk + "/dl"), "flat.zip");
    };
    crashWhenWriting(s, [&] {
        const std::string dir = partialIn("disk-a");
        return dir.empty() ? dir : dir + "/2-big.bin";
    });
    const std::string partial = partialIn("disk-a");
    ASSERT_NE(partial, "");
    const std::string partialName = partial.substr(partial.rfind('/') + 1);
    // The other disk, with the same names and the user's files in them.
    std::vector<std::pair<std::string, Kept>> users;
    for (const std::string& dir : {partialName, std::string("flat")}) {
        const std::string file = path("disk-b/dl/" + dir + "/2-big.bin");
        makeTestDirs(path("disk-b/dl/" + dir));
        writeTestFile(file, "the user's\n");
        users.emplace_back(file, kept(file));
    }
    const auto pointAt = [&](const std::string& disk) {
        ASSERT_EQ(::unlink(path("linked").c_str()), 0);
        ASSERT_EQ(::symlink(disk.c_str(), path("linked").c_str()), 0);
    };
    pointAt("disk-b");

    std::vector<std::string> log = restart(s);
    EXPECT_EQ(countPrefix(log, "警告: 暂时无法清理未完成的解压 "), 1u) << last.err;
    for (const auto& [file, before] : users)
        expectKept(file, before);
    EXPECT_TRUE(pathExists(path(kRecord)));

    pointAt("disk-a");
    log = restart(s);
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("linked/dl/flat"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("linked/dl/flat"))) << last.err;
    expectComplete(path("disk-a/dl/flat"), entries);
    EXPECT_EQ(partialIn("disk-a"), "");
    EXPECT_FALSE(pathExists(path(kRecord)));
}

class LongUserCrashMounted : public UserCrashBase {
  protected:
    void SetUp() override {
        UserCrashBase::SetUp();
        if (IsSkipped()) return;
        if (!privateMounts().empty()) GTEST_SKIP() << privateMounts();
    }
};

// 6. The disk of the scan folder is not mounted yet at the restart: the
// record stays, with one warning, and nothing is touched; once it is
// mounted, the next start settles it and the cut file ends complete.
TEST_F(LongUserCrashMounted, RecordWaitsForItsDisk) {
    makeTestDirs(path("disk"));
    auto disk = std::make_unique<Mounted>(path("disk"), path("scan"), nullptr, MS_BIND);
    const Entries entries = aroundBig();
    pack(path("scan/flat.zip"), entries);
    crashWhenWriting(Settings{}, inNewFolder("flat.zip", "2-big.bin"));
    disk.reset();
    ASSERT_FALSE(pathExists(path("scan/flat.zip")));

    std::vector<std::string> log = restart(Settings{});
    EXPECT_EQ(countPrefix(log, "警告: 暂时无法清理未完成的解压 "), 1u) << last.err;
    EXPECT_TRUE(pathExists(path(kRecord)));
    EXPECT_NE(partialFolderIn(path("disk"), "flat.zip"), "");

    disk = std::make_unique<Mounted>(path("disk"), path("scan"), nullptr, MS_BIND);
    log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan/flat"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("scan/flat"))) << last.err;
    expectComplete(path("scan/flat"), entries);
    EXPECT_EQ(partialFolderIn(path("scan"), "flat.zip"), "");
    EXPECT_FALSE(pathExists(path(kRecord)));
}

// 9. A file system mounted inside the half-filled folder before the
// restart, in a new folder's temporary one or in a folder of the archive in
// a folder that was there: its files stay, and the archive ends complete.
TEST_F(LongUserCrashMounted, FilesOfADiskMountedInsideStay) {
    const Entries flat = aroundBig();
    pack(path("scan/flat.zip"), flat);
    crashWhenWriting(Settings{}, inNewFolder("flat.zip", "2-big.bin"));
    const std::string partial = partialFolderIn(path("scan"), "flat.zip");
    ASSERT_NE(partial, "");
    makeTestDirs(partial + "/usb");
    Mounted usb("tmpfs", partial + "/usb", "tmpfs", 0);
    writeTestFile(partial + "/usb/2-big.bin", "on the stick\n");
    const Kept stick = kept(partial + "/usb/2-big.bin");

    std::vector<std::string> log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan/flat"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("scan/flat"))) << last.err;
    expectKept(partial + "/usb/2-big.bin", stick);
    expectComplete(path("scan/flat"), flat);

    // The archive lists pkg/sub/y.txt; the stick is mounted there after
    // the crash, with a file of that name made since.
    ASSERT_EQ(::unlink(path("scan/flat.zip").c_str()), 0);
    Entries inner = aroundBig("pkg/");
    inner.emplace_back("pkg/sub/y.txt", "the archive's y\n");
    pack(path("scan/nested.zip"), inner);
    crashWhenWriting(Settings{}, inNewFolder("nested.zip", "pkg/2-big.bin"));
    makeTestDirs(path("scan/pkg/sub"));
    Mounted inside("tmpfs", path("scan/pkg/sub"), "tmpfs", 0);
    writeTestFile(path("scan/pkg/sub/y.txt"), "y on the stick\n");
    const Kept y = kept(path("scan/pkg/sub/y.txt"));

    log = restart(Settings{});
    EXPECT_TRUE(contains(log, "清理未完成的解压: " + path("scan"))) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: nested.zip → " + path("scan"))) << last.err;
    expectKept(path("scan/pkg/sub/y.txt"), y);
    expectComplete(path("scan"), {inner.begin(), inner.end() - 1});
}

}  // namespace
}  // namespace wexlo::support
