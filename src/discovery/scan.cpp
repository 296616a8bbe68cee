#include "discovery/scan.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "core/text.h"
#include "extraction/extract.h"
#include "extraction/settle.h"
#include "extraction/work_folders.h"
#include "platform/dir_handle.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

namespace {

constexpr std::string_view kDatePlaceholder = "{yyyymmdd}";

bool hasArchiveType(std::string_view path, const std::vector<std::string>& types) {
    const std::string ext = toLower(extension(path));
    return std::find(types.begin(), types.end(), ext) != types.end();
}

// The entries of the held folder in byte-wise order of their names.
Status listSorted(const DirHandle& dir, std::vector<DirEntry>& entries) {
    if (Status err = readDirAt(dir, entries)) return err;
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return std::nullopt;
}

// One directory on the way down: its sorted entries, the next one to visit,
// the length of its own path, and the folder itself, held (none for the
// scan folder, which the caller holds).
struct Level {
    std::vector<DirEntry> entries;
    size_t next = 0;
    size_t length = 0;
    DirHandle dir;
};

// Visits the entries of the held scan folder `root`, whose clean path is
// `path`, walking into subdirectories as they come; every entry's path is
// built in `path`. Each folder is opened in the one above it, never by its
// path: a folder swapped for a link after its parent was listed is not
// walked through. The levels are kept on the heap: on Windows a path reaches
// 32,767 characters, and a tree that deep must not overflow the thread's
// stack.
void visitEntries(std::string path, const DirHandle& root, std::vector<DirEntry> entries,
                  const std::vector<std::string>& types, std::vector<std::string>& found,
                  std::vector<std::string>* workFolders) {
    // Joined with "." a name stays as it is.
    if (path == ".") path.clear();
    std::vector<Level> levels;
    levels.push_back({std::move(entries), 0, path.size(), {}});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        path.resize(level.length);
        if (level.length > 0 && path.back() != kPathSeparator) path += kPathSeparator;
        const DirEntry& entry = level.entries[level.next++];
        path += entry.name;
        if (entry.isDir) {
            // A folder being filled by an extraction, or kept after a crash.
            if (isWorkFolderName(entry.name)) {
                if (workFolders) workFolders->push_back(path);
                continue;
            }
            // One folder that cannot be read (another user's, or removed
            // meanwhile) must not keep every archive beside it waiting.
            Result<DirHandle> child =
                openDirAcross(level.dir.isOpen() ? level.dir : root, entry.name);
            std::vector<DirEntry> children;
            const Status unreadable = child.ok() ? listSorted(child.value, children) : child.err;
            if (unreadable) {
                logf("警告: 无法读取目录 %s: %v", {path, *unreadable});
                continue;
            }
            const size_t length = path.size();
            levels.push_back({std::move(children), 0, length, std::move(child.value)});
        } else if (hasArchiveType(path, types)) {
            found.push_back(path);
        }
    }
}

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
                                                       const Config& cfg, Clock& clock) {
    std::vector<std::optional<FirstReading>> readings(archives.size());
    if (cfg.FileStableSeconds <= 0) return readings;
    for (size_t i = 0; i < archives.size(); ++i)
        readings[i] = takeFirstReading(archives[i], clock);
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

Result<std::vector<std::string>> scanArchives(const std::string& dir,
                                              const std::vector<std::string>& types,
                                              std::vector<std::string>* workFolders,
                                              DirHandle* held) {
    const Result<FileInfo> target = statPath(dir);
    if (!target.ok()) {
        if (target.err->kind != ErrorKind::NotFound) return *target.err;
        logf("扫描目录不存在: %s", {dir});
        return {};
    }
    // The scan directory itself is looked at without following links: a link
    // is tested like a file and never walked.
    const Result<FileInfo> self = lstatPath(dir);
    if (!self.ok()) return *self.err;
    if (!self.value.isDir) {
        if (hasArchiveType(dir, types)) return std::vector<std::string>{dir};
        return {};
    }
    // Opened as written, listed through the handle; the paths below it are
    // joined to its clean form.
    Result<DirHandle> root = openDir(dir);
    if (!root.ok()) return *root.err;
    std::vector<DirEntry> entries;
    if (Status err = listSorted(root.value, entries)) return *err;
    std::vector<std::string> found;
    visitEntries(cleanPath(dir), root.value, std::move(entries), types, found, workFolders);
    if (held) *held = std::move(root.value);
    return found;
}

void scanAndExtract(const RunContext& ctx, Config cfg, ExtractionState& state) {
    // A crash's record whose folder was out of reach until now is settled
    // before the pass can touch its archive.
    settlePendingAtPass(cfg, state);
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
            scanArchives(scanDir, cfg.FileTypes, &workFolders, &scanFolders[d]);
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
    const std::vector<std::optional<FirstReading>> first = firstReadings(paths, cfg, state.clock);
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
