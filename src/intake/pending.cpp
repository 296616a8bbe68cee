#include "intake/pending.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/text.h"
#include "intake/work_folders.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

const char* const kPendingRecordName = "wexlo-pending.json";
const char* const kPendingLockName = "wexlo-pending.lock";

std::string pendingRecordPath(const Host& host) {
    return joinPath(host.ownFolder.path(), kPendingRecordName);
}

std::string pendingLockPath(const Host& host) {
    return joinPath(host.ownFolder.path(), kPendingLockName);
}

Error ownFileError(const Host& host, Error err) {
    // The fresh files that take the records' place carry its path as their
    // start, so one replacement per file names them all.
    for (const std::string name : {kPendingRecordName, kPendingLockName}) {
        const std::string path = joinPath(host.ownFolder.path(), name);
        for (size_t at = err.message.find(path); at != std::string::npos;
             at = err.message.find(path, at + name.size())) {
            err.message.replace(at, path.size(), name);
        }
    }
    return err;
}

using nlohmann::json;

FileIdentity fileIdentity(const FileStamp& stamp) {
    return {stamp.device, stamp.fileId, stamp.size, stamp.mtimeNs};
}

FileIdentity folderIdentity(const FileStamp& stamp) {
    // A folder's size and time change with every file put into it.
    return {stamp.device, stamp.fileId, 0, 0};
}

std::string completeFolderPath(const std::string& output) {
    const std::string name = baseName(output);
    const std::string_view rest = std::string_view(name).substr(kPartialFolderPrefix.size());
    return joinPath(dirName(output), std::string(kCompleteFolderPrefix) + std::string(rest));
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// JSON holds UTF-8 text only; any other name is kept as its bytes.
json pathJson(const std::string& path) {
    if (isValidUtf8(path)) return path;
    std::string hex;
    for (const unsigned char c : path) {
        hex += kHexDigits[c >> 4];
        hex += kHexDigits[c & 15];
    }
    return {{"hex", hex}};
}

std::optional<std::string> pathFrom(const json& j) {
    if (j.is_string()) return j.get<std::string>();
    const auto it = j.is_object() ? j.find("hex") : j.end();
    if (it == j.end() || !it->is_string()) return std::nullopt;
    const std::string hex = it->get<std::string>();
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string path;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const char* high = std::strchr(kHexDigits, hex[i]);
        const char* low = std::strchr(kHexDigits, hex[i + 1]);
        if (!hex[i] || !hex[i + 1] || !high || !low) return std::nullopt;
        path += static_cast<char>((high - kHexDigits) << 4 | (low - kHexDigits));
    }
    return path;
}

json identityJson(const FileIdentity& id) {
    return {
        {"device", id.device}, {"file", id.fileId}, {"size", id.size}, {"mtime_ns", id.mtimeNs}};
}

// A signed count; the parser keeps one without sign as unsigned.
std::optional<int64_t> int64From(const json& j) {
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
    if (j.is_number_unsigned() && j.get<uint64_t>() <= INT64_MAX) return j.get<int64_t>();
    return std::nullopt;
}

std::optional<FileIdentity> identityFrom(const json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto device = j.find("device");
    const auto file = j.find("file");
    const auto size = j.find("size");
    const auto mtime = j.find("mtime_ns");
    if (device == j.end() || file == j.end() || size == j.end() || mtime == j.end() ||
        !device->is_number_unsigned() || !file->is_number_unsigned()) {
        return std::nullopt;
    }
    const std::optional<int64_t> s = int64From(*size);
    const std::optional<int64_t> m = int64From(*mtime);
    if (!s || !m) return std::nullopt;
    return FileIdentity{device->get<uint64_t>(), file->get<uint64_t>(), *s, *m};
}

json recordJson(const PendingExtraction& record) {
    json j = {{"archive", pathJson(record.archive)},
              {"target", pathJson(record.target)},
              {"output", pathJson(record.output)}};
    if (record.archiveId) j["archive_id"] = identityJson(*record.archiveId);
    if (record.outputId) j["output_id"] = identityJson(*record.outputId);
    if (record.parentId) j["parent_id"] = identityJson(*record.parentId);
    if (record.moving) j["moving"] = true;
    return j;
}

std::optional<PendingExtraction> recordFrom(const json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto field = [&](const char* key) {
        const auto it = j.find(key);
        return it != j.end() ? &*it : nullptr;
    };
    const json* archive = field("archive");
    const json* target = field("target");
    if (!archive || !target) return std::nullopt;
    const std::optional<std::string> archivePath = pathFrom(*archive);
    const std::optional<std::string> targetPath = pathFrom(*target);
    if (!archivePath || !targetPath) return std::nullopt;
    PendingExtraction record{*archivePath, *targetPath, *targetPath, {}, {}, {}};
    if (const json* output = field("output")) {
        const std::optional<std::string> outputPath = pathFrom(*output);
        if (!outputPath) return std::nullopt;
        record.output = *outputPath;
    }
    if (const json* id = field("archive_id")) record.archiveId = identityFrom(*id);
    if (const json* id = field("output_id")) record.outputId = identityFrom(*id);
    if (const json* id = field("parent_id")) record.parentId = identityFrom(*id);
    if (const json* moving = field("moving")) record.moving = moving->is_boolean() && *moving;
    return record;
}

}  // namespace

std::string encodePendingRecord(const PendingExtraction& record) {
    return recordJson(record).dump(2) + "\n";
}

std::string pendingRecordsText(const std::vector<std::string_view>& encoded) {
    std::string text = "[";
    for (std::string_view record : encoded) {
        while (!record.empty() && record.back() == '\n')
            record.remove_suffix(1);
        text += text.size() == 1 ? "\n" : ",\n";
        text += record;
    }
    return text + "\n]\n";
}

Result<std::vector<PendingExtraction>> decodePendingRecords(std::string_view text) {
    const json j = json::parse(text, nullptr, false);
    std::vector<PendingExtraction> records;
    const auto add = [&](const json& item) {
        std::optional<PendingExtraction> record = recordFrom(item);
        if (record) records.push_back(std::move(*record));
        return record.has_value();
    };
    bool valid = j.is_object() ? add(j) : j.is_array();
    if (j.is_array()) {
        for (const json& item : j)
            valid = add(item) && valid;
    }
    if (!valid) return makeError("内容无效");
    return records;
}

Status writePendingRecords(const Host& host, const std::vector<PendingExtraction>& waiting,
                           const std::vector<std::string>& batched,
                           const std::optional<PendingExtraction>& running) {
    std::vector<std::string> encoded;
    for (const PendingExtraction& record : waiting)
        encoded.push_back(encodePendingRecord(record));
    if (running) encoded.push_back(encodePendingRecord(*running));
    std::vector<std::string_view> records(encoded.begin(), encoded.begin() + waiting.size());
    records.insert(records.end(), batched.begin(), batched.end());
    if (running) records.push_back(encoded.back());
    // Not flushed: the batch's flush puts the record on the disk before any
    // folder is renamed complete. A power cut before that may leave the
    // record as it was, or empty (set aside at the next start), and so a
    // `.wexlo-partial-*` folder no record holds, which each start names in a
    // warning and never removes: no file is lost and nothing is taken for done.
    // A waiting record may stand for a folder whose files are whole, which
    // only its record lets a later start move in: while one waits, each new
    // version is on the disk before it takes the old one's place.
    if (records.empty()) return host.disk.removeFileAt(host.ownFolder, kPendingRecordName);
    return host.disk.replaceFileAt(host.ownFolder, kPendingRecordName, pendingRecordsText(records),
                                   !waiting.empty());
}

PendingRecordScope::PendingRecordScope(const Host& host, std::vector<PendingExtraction> waiting,
                                       const PendingExtraction& record)
    : PendingRecordScope(host, std::move(waiting), {}, record) {}

PendingRecordScope::PendingRecordScope(const Host& host, std::vector<PendingExtraction> waiting,
                                       std::vector<std::string> batched,
                                       const PendingExtraction& record)
    : host_(host), waiting_(std::move(waiting)), batched_(std::move(batched)) {
    if (Status err = writePendingRecords(host_, waiting_, batched_, record)) {
        logf("警告: 无法写入解压记录: %v", {ownFileError(host_, *err)});
        return;
    }
    written_ = true;
}

PendingRecordScope::~PendingRecordScope() {
    if (written_) writePendingRecords(host_, waiting_, batched_);
}

}  // namespace wexlo
