#include "extraction/pending.h"

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

const char* const kPendingRecordPath = "wexlo-pending.json";

std::vector<PendingExtraction> unsettledRecords;

using nlohmann::json;

// Size and time are part of the comparison, so a file changed in place no longer equals its
// recorded identity.
FileIdentity fileIdentity(const FileStamp& stamp) {
    return {stamp.device, stamp.fileId, stamp.size, stamp.mtimeNs};
}

FileIdentity folderIdentity(const FileStamp& stamp) {
    // A folder's size and time change with every file put into it.
    return {stamp.device, stamp.fileId, 0, 0};
}

std::string settlingFolder(const PendingExtraction& record) {
    return record.createdTarget ? dirName(record.output) : record.output;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// JSON holds UTF-8 text only; any other name is kept as its bytes.
json pathJson(const std::string& path) {
    // dump() throws on a string that is not valid UTF-8, so such a path must not reach it as a
    // string.
    if (isValidUtf8(path)) return path;
    std::string hex;
    // The byte must be unsigned: a negative char would index before the table. Byte 0xE9 gives 14
    // and 9, written as "e9".
    for (const unsigned char c : path) {
        hex += kHexDigits[c >> 4];
        hex += kHexDigits[c & 15];
    }
    // An object, so that pathFrom can tell these bytes from a path that merely looks like
    // hexadecimal.
    return {{"hex", hex}};
}

std::optional<std::string> pathFrom(const json& j) {
    if (j.is_string()) return j.get<std::string>();
    // Anything but an object yields end() as well, so the next line rejects it together with an
    // object without "hex".
    const auto it = j.is_object() ? j.find("hex") : j.end();
    if (it == j.end() || !it->is_string()) return std::nullopt;
    const std::string hex = it->get<std::string>();
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string path;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const char* high = std::strchr(kHexDigits, hex[i]);
        const char* low = std::strchr(kHexDigits, hex[i + 1]);
        // strchr also finds the terminating zero of the table, so a zero character in the text
        // needs its own test; it would otherwise pass as digit 16. Capital letters are not in the
        // table and are rejected.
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
    // 9223372036854775807 still fits; one more is refused instead of turning negative.
    if (j.is_number_unsigned() && j.get<uint64_t>() <= INT64_MAX) return j.get<int64_t>();
    return std::nullopt;
}

std::optional<FileIdentity> identityFrom(const json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto device = j.find("device");
    const auto file = j.find("file");
    const auto size = j.find("size");
    const auto mtime = j.find("mtime_ns");
    // All four members must be there. A negative or fractional device or file number voids the
    // whole identity, while size and time may be negative.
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
              {"created_target", record.createdTarget},
              {"start_ns", record.startNs},
              {"output", pathJson(record.output)}};
    if (record.archiveId) j["archive_id"] = identityJson(*record.archiveId);
    if (record.folderId) j["folder_id"] = identityJson(*record.folderId);
    if (record.existedBefore) {
        json list = json::array();
        for (const std::string& path : *record.existedBefore)
            list.push_back(pathJson(path));
        j["existed_before"] = list;
    }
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
    const json* created = field("created_target");
    const json* start = field("start_ns");
    if (!archive || !target || !created || !start || !created->is_boolean()) return std::nullopt;
    PendingExtraction record;
    const std::optional<std::string> archivePath = pathFrom(*archive);
    const std::optional<std::string> targetPath = pathFrom(*target);
    const std::optional<int64_t> startNs = int64From(*start);
    if (!archivePath || !targetPath || !startNs) return std::nullopt;
    record.archive = *archivePath;
    record.target = *targetPath;
    record.createdTarget = created->get<bool>();
    record.startNs = *startNs;
    // An older version's record: 7-Zip wrote into the target itself.
    record.output = record.target;
    if (const json* output = field("output")) {
        const std::optional<std::string> outputPath = pathFrom(*output);
        if (!outputPath) return std::nullopt;
        record.output = *outputPath;
    }
    if (const json* id = field("archive_id")) record.archiveId = identityFrom(*id);
    if (const json* id = field("folder_id")) record.folderId = identityFrom(*id);
    if (const json* list = field("existed_before")) {
        if (!list->is_array()) return std::nullopt;
        record.existedBefore.emplace();
        for (const json& item : *list) {
            const std::optional<std::string> path = pathFrom(item);
            if (!path) return std::nullopt;
            record.existedBefore->push_back(*path);
        }
    }
    return record;
}

}  // namespace

std::string encodePendingRecord(const PendingExtraction& record) {
    return recordJson(record).dump(2) + "\n";
}

std::string encodePendingRecords(const std::vector<PendingExtraction>& records) {
    json list = json::array();
    for (const PendingExtraction& record : records)
        list.push_back(recordJson(record));
    return list.dump(2) + "\n";
}

Result<std::vector<PendingExtraction>> decodePendingRecords(std::string_view text) {
    // With exceptions off, a syntax error gives a discarded value, which is neither object nor
    // array and so ends up invalid below.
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
    // Records that did decode are dropped too: a partial list would lose the others at the next
    // write.
    if (!valid) return makeError("内容无效");
    return records;
}

int64_t wallClockNs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

Status writePendingRecords(const std::optional<PendingExtraction>& running) {
    std::vector<PendingExtraction> records = unsettledRecords;
    if (running) records.push_back(*running);
    if (records.empty()) return removeFileDurably(kPendingRecordPath);
    return replaceFileDurably(kPendingRecordPath, encodePendingRecords(records));
}

PendingRecordScope::PendingRecordScope(const PendingExtraction& record) : record_(record) {
    if (Status err = writePendingRecords(record_)) {
        logf("警告: 无法写入解压记录: %v", {*err});
        return;
    }
    written_ = true;
}

PendingRecordScope::~PendingRecordScope() {
    // A record left behind only makes the next start settle a finished
    // extraction, which finds nothing to remove.
    if (written_) writePendingRecords();
}

Status PendingRecordScope::complete() {
    // A flush that fails leaves the data to the system's own write-back, as
    // without one; the extraction itself succeeded.
    flushFileSystem(record_.output);
    if (record_.output != record_.target) {
        if (Status err = renameNoReplace(record_.output, record_.target)) return err;
    }
    if (written_) writePendingRecords();
    written_ = false;
    return std::nullopt;
}

}  // namespace wexlo
