#include "pass/pass.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "core/text.h"
#include "intake/settle.h"
#include "intake/work_folders.h"
#include "pass/extract.h"
#include "pass/walk.h"
#include "platform/dir_handle.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

namespace {

constexpr std::string_view kDatePlaceholder = "{yyyymmdd}";

// Keeps the listings of the archives this pass found, and no others, on
// every way out of the pass: what is remembered follows the folders.
class ForgetUnseen {
  public:
    ForgetUnseen(KnownListings& known, const std::unordered_set<std::string>& seen)
        : known_(known), seen_(seen) {}
    ~ForgetUnseen() { known_.keepOnly(seen_); }
    ForgetUnseen(const ForgetUnseen&) = delete;
    ForgetUnseen& operator=(const ForgetUnseen&) = delete;

  private:
    KnownListings& known_;
    const std::unordered_set<std::string>& seen_;
};

// Completes the pass's batch on every way out of the pass, a stop included.
class CompleteBatch {
  public:
    CompleteBatch(const Config& cfg, ExtractionState& state) : cfg_(cfg), state_(state) {}
    ~CompleteBatch() { completeBatch(cfg_, state_); }
    CompleteBatch(const CompleteBatch&) = delete;
    CompleteBatch& operator=(const CompleteBatch&) = delete;

  private:
    const Config& cfg_;
    ExtractionState& state_;
};

// A temporary folder that no record holds is no extraction's of this
// process: a crash's whose record was lost, or another program's. It is
// never removed; each is named once.
void nameLeftOverFolders(const std::vector<std::string>& folders, ExtractionState& state) {
    for (const std::string& folder : folders) {
        Result<std::string> absolute = absolutePath(folder);
        const std::string path = absolute.ok() ? std::move(absolute.value) : folder;
        const bool recorded = std::any_of(
            state.unsettledRecords.begin(), state.unsettledRecords.end(),
            [&](const PendingExtraction& record) {
                return path == record.output || path == completeFolderPath(record.output);
            });
        if (recorded || !state.namedWorkFolders.insert(path).second) continue;
        logf("警告: 临时目录 %s 不属于任何解压记录，保留其中的全部文件，请检查后自行处理", {path});
    }
}

// The first stability reading of every archive, all at the start of the
// pass: each archive's wait then runs from here, so the waits overlap.
std::vector<std::optional<FirstReading>> firstReadings(const std::vector<std::string>& archives,
                                                       const Config& cfg, const Host& host) {
    std::vector<std::optional<FirstReading>> readings(archives.size());
    if (cfg.FileStableSeconds <= 0) return readings;
    for (size_t i = 0; i < archives.size(); ++i)
        readings[i] = takeFirstReading(host, archives[i]);
    return readings;
}

}  // namespace

std::string replaceDatePlaceholder(std::string_view path, const LocalTime& today) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", today.year, today.month, today.day);
    std::string out;
    out.reserve(path.size());
    for (;;) {
        const size_t at = path.find(kDatePlaceholder);
        if (at == std::string_view::npos) break;
        out += path.substr(0, at);
        out += date;
        path.remove_prefix(at + kDatePlaceholder.size());
    }
    out += path;
    return out;
}

std::string replaceDatePlaceholder(std::string_view path) {
    return replaceDatePlaceholder(path, localNow());
}

void scanAndExtract(const RunContext& ctx, Config cfg, ExtractionState& state) {
    // A crash's record whose folder was out of reach until now is settled
    // before the pass can touch its archive.
    settlePendingAtPass(state.host, cfg, state.unsettledRecords);
    std::unordered_set<std::string> seen;
    // Each archive with the scan folder it was found in, held for the pass:
    // its folder is opened from there down, through no link.
    std::vector<std::pair<std::string, const DirHandle*>> allArchives;
    std::vector<std::string> workFolders;
    std::vector<DirHandle> scanFolders(cfg.ScanDirs.size());
    const ForgetUnseen forgetUnseen(state.knownListings, seen);
    for (size_t d = 0; d < cfg.ScanDirs.size(); ++d) {
        if (ctx.cancelled()) return;
        const std::string scanDir = replaceDatePlaceholder(cfg.ScanDirs[d]);
        Result<std::vector<std::string>> archives =
            scanArchives(state.host.disk, scanDir, cfg.FileTypes, &workFolders, &scanFolders[d]);
        if (!archives.ok()) {
            logf("扫描目录 %s 失败: %v", {scanDir, *archives.err});
            continue;
        }
        const DirHandle* held = scanFolders[d].isOpen() ? &scanFolders[d] : nullptr;
        for (const std::string& path : archives.value) {
            Result<std::string> absolute = absolutePath(path);
            std::string absPath = absolute.ok() ? std::move(absolute.value) : cleanPath(path);
            if (seen.insert(absPath).second) allArchives.emplace_back(std::move(absPath), held);
        }
    }
    nameLeftOverFolders(workFolders, state);
    if (allArchives.empty()) {
        logf("未找到匹配的压缩文件");
        return;
    }
    std::sort(allArchives.begin(), allArchives.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> paths;
    for (const auto& archive : allArchives)
        paths.push_back(archive.first);
    logf("发现 %d 个压缩文件", {allArchives.size()});
    const std::vector<std::optional<FirstReading>> first = firstReadings(paths, cfg, state.host);
    const CompleteBatch completeAtEnd(cfg, state);
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        if (ctx.cancelled()) return;
        if (Status err =
                extractArchiveInBatch(ctx, path, cfg, state, first[i], allArchives[i].second))
            logf(kArchiveFailed, {path, *err});
    }
}

}  // namespace wexlo
