// A list of passwords against Debian's real 7-Zip: each archive opened by the
// password that fits, the log as if that had been the only one, nothing left
// of a wrong attempt, and no more 7-Zip runs than the passwords call for.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/e2e.h"
#include "support/rar_sets.h"

namespace wexlo::support {
namespace {

class PasswordList : public E2E {
  protected:
    void SetUp() override {
        if (access(kRealSevenZip, X_OK) != 0) GTEST_SKIP() << "no " << kRealSevenZip;
        E2E::SetUp();
        makeTestDirs(path("src/inner/sub"));
        writeTestFile(path("src/inner/sub/deep.txt"), "deep\n");
        writeTestFile(path("src/inner/top.txt"), "top\n");
        makeTestDirs(path("src/flat"));
        writeTestFile(path("src/flat/a.txt"), "flat a\n");
        std::string noise;
        for (uint32_t x = 7; noise.size() < 200000;) {
            x = x * 1103515245 + 12345;
            noise += static_cast<char>(x >> 24);
        }
        writeTestFile(path("src/flat/noise.bin"), noise);
        // Debian's 7-Zip, recording each run's arguments as the fake does.
        writeTestFile(recorder(),
                      "#!/bin/sh\n{ echo $#; for a in \"$@\"; do printf '%s:%s\\n' "
                      "\"${#a}\" \"$a\"; done; } >&" +
                          std::to_string(inheritedAppendFd(fakeLog())) + "\nexec " + kRealSevenZip +
                          " \"$@\"\n");
        ASSERT_EQ(::chmod(recorder().c_str(), 0755), 0);
    }

    // The script appends the number of arguments, then one "length:text" line for each: "l -ba"
    // becomes 2, 1:l, 3:-ba. It then replaces itself with 7-Zip by exec, so output and exit code
    // are those of 7-Zip.
    std::string recorder() const { return path("recording-7z"); }

    // Callers pass an empty list when they set the single password field instead.
    Settings withPasswords(std::vector<std::string> passwords) const {
        Settings s;
        s.sevenZip = recorder();
        s.passwords = std::move(passwords);
        return s;
    }

    // The 7-Zip runs of the archive since the log was last cleared.
    std::vector<ArgVector> runsOf(const std::string& archive) const {
        // An argument must equal the archive's full path, so the runs of other archives drop out,
        // and so does a run that names no archive.
        std::vector<ArgVector> runs;
        for (const ArgVector& run : fakeRuns()) {
            if (std::find(run.begin(), run.end(), archive) != run.end()) runs.push_back(run);
        }
        return runs;
    }

    // What the scan folder holds, by name.
    std::vector<std::string> scanFolder() const {
        // Hidden entries are listed too, so a temporary folder left behind would show up. The
        // order of a directory listing is unspecified, hence the sort.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path("scan")))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // An extraction into a fresh temporary folder; the password, if any, is
    // on 7-Zip's standard input.
    ArgVector extraction(const std::string& archive) const {
        return {"x", archive, "-o" + partialFolder(path("scan"), baseName(archive)), "-y", "-aos"};
    }

    // Without a slash, rfind gives npos, and npos + 1 wraps to 0: the whole text is returned.
    static std::string baseName(const std::string& p) { return p.substr(p.rfind('/') + 1); }

    // The lines of the log that name the archive.
    static std::vector<std::string> linesOf(const std::vector<std::string>& log,
                                            const std::string& name) {
        std::vector<std::string> lines;
        for (const std::string& line : log) {
            if (line.find(name) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }

    // The archives stay, so the next pass meets the same scan folder as the first one did. A
    // folder that was not made is no error for remove_all.
    void removeOutput() {
        for (const char* made : {"a_zipcrypto", "c_names", "d_open", "inner"})
            std::filesystem::remove_all(path(std::string("scan/") + made));
        std::filesystem::remove(fakeLog());
    }
};

TEST_F(PasswordList, EachArchiveOpenedByItsPasswordAndLoggedAsWithThatOneAlone) {
    makeArchive(path("scan/a_zipcrypto.zip"), {path("src/flat/*")},
                {"-mem=ZipCrypto", "-psecond one"});
    makeArchive(path("scan/b_aes.zip"), {path("src/inner")}, {"-mem=AES256", "-psecond one"});
    makeArchive(path("scan/c_names.7z"), {path("src/flat/*")}, {"-mhe=on", "-pfirst one"});
    makeArchive(path("scan/d_open.zip"), {path("src/flat/*")});
    const std::vector<std::string> passwords = {"first one", "second one", "third one"};

    const std::vector<std::string> log = runOnePass(withPasswords(passwords));
    const std::string scan = path("scan");
    EXPECT_EQ(readTestFile(scan + "/a_zipcrypto/noise.bin"),
              readTestFile(path("src/flat/noise.bin")));
    EXPECT_EQ(readTestFile(scan + "/inner/sub/deep.txt"), "deep\n");
    EXPECT_EQ(readTestFile(scan + "/c_names/a.txt"), "flat a\n");
    EXPECT_EQ(readTestFile(scan + "/d_open/a.txt"), "flat a\n");
    EXPECT_EQ(scanFolder(),
              (std::vector<std::string>{"a_zipcrypto", "a_zipcrypto.zip", "b_aes.zip", "c_names",
                                        "c_names.7z", "d_open", "d_open.zip", "inner"}));
    EXPECT_EQ(countPrefix(log, "警告"), 0u) << last.err;
    EXPECT_EQ(countPrefix(log, "处理 "), 0u) << last.err;
    for (const std::string& password : passwords)
        EXPECT_EQ(last.err.find(password), std::string::npos) << password;

    // One run per password up to the one that fits; the one that listed an
    // archive is tried first.
    const std::string a = scan + "/a_zipcrypto.zip";
    const std::string b = scan + "/b_aes.zip";
    const std::string c = scan + "/c_names.7z";
    const std::string d = scan + "/d_open.zip";
    EXPECT_EQ(runsOf(a), (std::vector<ArgVector>{{"l", "-ba", a}, extraction(a), extraction(a)}));
    EXPECT_EQ(runsOf(b), (std::vector<ArgVector>{{"l", "-ba", b}, extraction(b), extraction(b)}));
    EXPECT_EQ(runsOf(c), (std::vector<ArgVector>{{"l", "-ba", c}, {"l", "-ba", c}, extraction(c)}));
    EXPECT_EQ(runsOf(d), (std::vector<ArgVector>{{"l", "-ba", d}, extraction(d)}));

    // The same lines as with the right password alone.
    removeOutput();
    Settings second = withPasswords({});
    second.password = "second one";
    const std::vector<std::string> alone = runOnePass(second);
    for (const char* name : {"a_zipcrypto.zip", "b_aes.zip", "d_open.zip"}) {
        EXPECT_EQ(linesOf(log, name), linesOf(alone, name)) << name;
        EXPECT_EQ(linesOf(log, name).size(), 2u) << name;
    }
    removeOutput();
    Settings first = withPasswords({});
    first.password = "first one";
    const std::vector<std::string> firstAlone = runOnePass(first);
    EXPECT_EQ(linesOf(log, "c_names.7z"), linesOf(firstAlone, "c_names.7z"));
    EXPECT_EQ(linesOf(log, "c_names.7z").size(), 2u);
}

TEST_F(PasswordList, NoneFitsOneFailureAndNothingLeft) {
    makeArchive(path("scan/x_flat.zip"), {path("src/flat/*")}, {"-mem=AES256", "-pright"});
    makeArchive(path("scan/y_inner.7z"), {path("src/inner")}, {"-pright"});
    const std::vector<std::string> passwords = {"one", "two", "three"};

    const std::vector<std::string> log = runOnePass(withPasswords(passwords));
    const std::string scan = path("scan");
    const std::string x = scan + "/x_flat.zip";
    const std::string y = scan + "/y_inner.7z";
    // 7-Zip's words of the last attempt follow the failure on lines of their own.
    EXPECT_TRUE(contains(log, "压缩包 x_flat.zip 无内部目录，创建子目录 " + scan + "/x_flat"));
    EXPECT_EQ(countPrefix(log, "处理 " + x + " 失败: 7z 解压失败: "), 1u) << last.err;
    EXPECT_TRUE(contains(log, "压缩包 y_inner.7z 包含内部目录，直接解压到 " + scan));
    EXPECT_EQ(countPrefix(log, "处理 " + y + " 失败: 7z 解压失败: "), 1u) << last.err;
    EXPECT_EQ(countPrefix(log, "处理 "), 2u) << last.err;
    EXPECT_EQ(countPrefix(log, "解压完成"), 0u) << last.err;
    EXPECT_NE(last.err.find("ERROR: Wrong password : a.txt"), std::string::npos) << last.err;
    EXPECT_NE(last.err.find("Data Error in encrypted file. Wrong password?"), std::string::npos);
    // Nothing beside the archives: no folder, no empty file, no temporary folder.
    EXPECT_EQ(scanFolder(), (std::vector<std::string>{"x_flat.zip", "y_inner.7z"}));
    for (const std::string& password : passwords)
        EXPECT_EQ(last.err.find("-p" + password), std::string::npos) << password;
    EXPECT_EQ(last.err.find("three"), std::string::npos);
    EXPECT_EQ(runsOf(x), (std::vector<ArgVector>{
                             {"l", "-ba", x}, extraction(x), extraction(x), extraction(x)}));
    EXPECT_EQ(runsOf(y).size(), 4u);
}

TEST_F(PasswordList, CutDownloadStopsAtTheFirstAttempt) {
    makeArchive(path("src/whole.7z"), {path("src/flat/*")}, {"-ptwo"});
    const std::string whole = readTestFile(path("src/whole.7z"));
    writeTestFile(path("scan/cut.7z"), whole.substr(0, whole.size() * 2 / 3));

    const std::vector<std::string> log = runOnePass(withPasswords({"one", "two", "three"}));
    const std::string cut = path("scan/cut.7z");
    // The listing without a password, then with the first, which fails for
    // another reason than the password; one extraction.
    EXPECT_EQ(runsOf(cut),
              (std::vector<ArgVector>{{"l", "-ba", cut}, {"l", "-ba", cut}, extraction(cut)}));
    EXPECT_EQ(countPrefix(log, "警告: 无法判断压缩包 " + cut + " 的目录结构: 7z 列表命令失败: "),
              1u)
        << last.err;
    EXPECT_EQ(countPrefix(log, "处理 " + cut + " 失败: 7z 解压失败: "), 1u) << last.err;
    EXPECT_NE(last.err.find("Unexpected end of archive"), std::string::npos) << last.err;
    EXPECT_EQ(scanFolder(), std::vector<std::string>{"cut.7z"});

    // Complete now: opened by the second password.
    std::filesystem::remove(fakeLog());
    writeTestFile(cut, whole);
    const std::vector<std::string> done = runOnePass(withPasswords({"one", "two", "three"}));
    EXPECT_TRUE(contains(done, "解压完成: cut.7z → " + path("scan/cut"))) << last.err;
    EXPECT_EQ(readTestFile(path("scan/cut/a.txt")), "flat a\n");
    EXPECT_EQ(runsOf(cut),
              (std::vector<ArgVector>{{"l", "-ba", cut}, extraction(cut), extraction(cut)}));
}

TEST_F(PasswordList, NoProcessListShowsAPasswordWhile7zipRuns) {
    // Distinctive, so that no other program's command line holds one by chance.
    const std::vector<std::string> passwords = {"Kx9 wrong first", "Kx9 \"wrong\" 二",
                                                "Kx9 \"right\" 三 \\"};
    makeArchive(path("scan/names.7z"), {path("src/inner")}, {"-mhe=on", "-p" + passwords[2]});
    std::string needles;
    for (const std::string& password : passwords)
        needles += password + "\n";
    writeTestFile(path("needles"), needles);
    std::vector<std::string> programs = {kRealSevenZip};
    if (!official7zipDir().empty()) programs.push_back(official7zipDir() + "/linux/x64/7zz");
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        removeOutput();
        std::filesystem::remove(path("seen"));
        // While it runs as 7-Zip, before it becomes the real one with the same
        // vector and standard input, the shim reads every command line there
        // is; grep gets the passwords from a file, so its own holds none.
        // It records through descriptors, as 7-Zip may write into its output
        // folder only: each run one line "shim", then what grep found.
        writeTestFile(recorder(),
                      "#!/bin/sh\n{ echo $#; for a in \"$@\"; do printf '%s:%s\\n' "
                      "\"${#a}\" \"$a\"; done; } >&" +
                          std::to_string(inheritedAppendFd(fakeLog())) +
                          "\n{ echo shim; for f in /proc/[0-9]*/cmdline; do tr '\\0' '\\n' "
                          "<\"$f\"; done 2>/dev/null | grep -F -f '" +
                          path("needles") + "'; } >&" +
                          std::to_string(inheritedAppendFd(path("seen"))) + "\nexec '" + program +
                          "' \"$@\"\n");
        const std::vector<std::string> log = runOnePass(withPasswords(passwords));
        // The names could only be listed with the password: the inner folder
        // is found, and the archive extracts as with "-p".
        EXPECT_TRUE(contains(log, "压缩包 names.7z 包含内部目录，直接解压到 " + path("scan")))
            << last.err;
        EXPECT_TRUE(contains(log, "解压完成: names.7z → " + path("scan"))) << last.err;
        EXPECT_EQ(readTestFile(path("scan/inner/sub/deep.txt")), "deep\n");
        const std::string names = path("scan/names.7z");
        EXPECT_EQ(runsOf(names), (std::vector<ArgVector>{{"l", "-ba", names},
                                                         {"l", "-ba", names},
                                                         {"l", "-ba", names},
                                                         {"l", "-ba", names},
                                                         extraction(names)}));
        // One line for each run, the help's included, and no password.
        EXPECT_EQ(readTestFile(path("seen")), "shim\nshim\nshim\nshim\nshim\nshim\n");
    }
}

}  // namespace
}  // namespace wexlo::support
