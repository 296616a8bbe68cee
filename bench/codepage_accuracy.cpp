// How often the choice of a ZIP's code page is right: each name of
// bench/codepage_names.txt written in its code page, as a Windows of that
// language writes it, and chosen among all candidates as the listing of an
// archive holding that name alone would be; then archives of five of them.
// Prints the share right for names of one to three characters and of four
// or more (before the extension), and for the archives, with every wrong
// pick (each one with a second argument). Exit status 1 when fewer than 95 %
// of the longer names or of the archives are right, or when a name or an
// archive in 936 is taken for another.
#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codepage_detectors.h"
#include "core/text.h"
#include "platform/codepage.h"
#include "sevenzip/codepage_choice.h"

namespace {

using wexlo::chooseCodePage;
using wexlo::codePageToUtf8;

// glibc's encoders; 936 as Windows writes it, without GB18030's four-byte forms.
const char* encoderName(int codePage) {
    static constexpr std::pair<int, const char*> kNames[] = {
        {936, "GBK"},   {950, "CP950"},   {932, "CP932"},    {949, "CP949"},
        {866, "CP866"}, {1251, "CP1251"}, {20866, "KOI8-R"},
    };
    for (const auto& [number, name] : kNames)
        if (number == codePage) return name;
    return "";
}

std::optional<std::string> encode(int codePage, const std::string& utf8) {
    iconv_t cd = iconv_open(encoderName(codePage), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* next = out.data();
    size_t outLeft = out.size();
    const bool ok = iconv(cd, &in, &inLeft, &next, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Characters before the extension, which every candidate reads alike.
size_t stemLength(const std::string& name) {
    const size_t dot = name.rfind('.');
    const std::string stem =
        dot != std::string::npos && wexlo::isAscii(name.substr(dot)) ? name.substr(0, dot) : name;
    size_t count = 0;
    for (size_t i = 0; i < stem.size(); ++count)
        wexlo::decodeRune(stem, i);
    return count;
}

struct Tally {
    int shortNames = 0, shortRight = 0, longNames = 0, longRight = 0;
    std::map<int, int> wrong;  // picked code page -> names
};

double percent(int right, int all) {
    return all == 0 ? 100.0 : 100.0 * right / all;
}

struct Named {
    int codePage;
    std::string name;   // UTF-8
    std::string bytes;  // in the code page
};

// Judges consecutive runs of `size` names of one code page as one archive's.
using Picker = std::function<int(const std::vector<std::string>&)>;

std::map<int, Tally> judge(const std::vector<Named>& all, size_t size, const Picker& pick,
                           std::vector<std::string>& misses) {
    std::map<int, Tally> tallies;
    for (size_t i = 0; i + size <= all.size(); i += size) {
        const int codePage = all[i].codePage;
        if (all[i + size - 1].codePage != codePage) continue;
        std::vector<std::string> names;
        std::string shown;
        for (size_t k = i; k < i + size; ++k) {
            names.push_back(all[k].bytes);
            shown += (k == i ? "" : " | ") + all[k].name;
        }
        const int picked = pick(names);
        const bool right = picked == codePage;
        Tally& tally = tallies[codePage];
        if (size > 1 || stemLength(all[i].name) >= 4) {
            ++tally.longNames;
            tally.longRight += right;
        } else {
            ++tally.shortNames;
            tally.shortRight += right;
        }
        if (!right) {
            ++tally.wrong[picked];
            misses.push_back(std::to_string(codePage) + " -> " + std::to_string(picked) + ": " +
                             shown);
        }
    }
    return tallies;
}

// Prints the table; whether the targets are met.
bool report(const char* title, const std::map<int, Tally>& tallies, bool byLength) {
    std::printf("%s\n", title);
    if (byLength)
        std::printf("%-6s %7s %9s %7s %9s  wrong picks\n", "cp", "1-3", "right", "4+", "right");
    else
        std::printf("%-6s %7s %9s  wrong picks\n", "cp", "archives", "right");
    bool met = true;
    for (const auto& [codePage, t] : tallies) {
        std::printf("%-6d ", codePage);
        if (byLength)
            std::printf("%7d %8.1f%% ", t.shortNames, percent(t.shortRight, t.shortNames));
        std::printf("%7d %8.1f%% ", t.longNames, percent(t.longRight, t.longNames));
        for (const auto& [picked, count] : t.wrong)
            std::printf(" %d:%d", picked, count);
        std::printf("\n");
        if (percent(t.longRight, t.longNames) < 95.0) met = false;
        if (codePage == wexlo::kGbk && !t.wrong.empty()) met = false;
    }
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : WEXLO_CODEPAGE_NAMES;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 2;
    }
    std::vector<Named> all;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const int codePage = std::stoi(line.substr(0, tab));
        const std::string name = line.substr(tab + 1);
        if (std::optional<std::string> bytes = encode(codePage, name))
            all.push_back({codePage, name, std::move(*bytes)});
    }
    const Picker ours = [](const std::vector<std::string>& names) {
        return chooseCodePage(names, codePageToUtf8);
    };
    std::vector<std::string> misses;
    const bool names = report("one name alone, by its characters before the extension:",
                              judge(all, 1, ours, misses), true);
    const bool archives = report("archives of five names:", judge(all, 5, ours, misses), false);
    // The same names through the other detectors, for comparison only.
    for (const wexlo::bench::Detector& other : wexlo::bench::otherDetectors()) {
        std::vector<std::string> ignored;
        report((std::string(other.name) + ", one name alone:").c_str(),
               judge(all, 1, other.pick, ignored), true);
        report((std::string(other.name) + ", archives of five names:").c_str(),
               judge(all, 5, other.pick, ignored), false);
    }
    if (argc > 2) {
        for (const std::string& miss : misses)
            std::printf("%s\n", miss.c_str());
    }
    const bool met = names && archives;
    std::printf(
        "target (95 %% of names of 4+ characters and of archives, no 936 name or archive "
        "taken for another): %s\n",
        met ? "met" : "MISSED");
    return met ? 0 : 1;
}
