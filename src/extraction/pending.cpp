#include "extraction/pending.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "platform/fs.h"
#include "platform/log.h"

namespace wexlo {

const char* const kPendingRecordPath = "wexlo-pending.json";

using nlohmann::json;

Result<std::string> encodePendingRecord(const PendingExtraction& record) {
    const json j = {{"archive", record.archive},
                    {"target", record.target},
                    {"created_target", record.createdTarget},
                    {"start_ns", record.startNs}};
    try {
        return j.dump(2) + "\n";
    } catch (const json::exception&) {
        return makeError("路径不是有效的 UTF-8");
    }
}

Result<PendingExtraction> decodePendingRecord(std::string_view text) {
    const json j = json::parse(text, nullptr, false);
    const auto field = [&](const char* key, json::value_t type) {
        const auto it = j.is_object() ? j.find(key) : j.end();
        return it != j.end() && it->type() == type ? &*it : nullptr;
    };
    const json* archive = field("archive", json::value_t::string);
    const json* target = field("target", json::value_t::string);
    const json* created = field("created_target", json::value_t::boolean);
    const json* start = field("start_ns", json::value_t::number_integer);
    // The parser keeps a count without sign as unsigned.
    const json* unsignedStart = field("start_ns", json::value_t::number_unsigned);
    if (unsignedStart && unsignedStart->get<uint64_t>() <= INT64_MAX) start = unsignedStart;
    if (!archive || !target || !created || !start) {
        return makeError("内容无效");
    }
    return PendingExtraction{archive->get<std::string>(), target->get<std::string>(),
                             created->get<bool>(), start->get<int64_t>()};
}

int64_t wallClockNs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

PendingRecordScope::PendingRecordScope(const PendingExtraction& record)
    : target_(record.target), createdTarget_(record.createdTarget) {
    Result<std::string> text = encodePendingRecord(record);
    Status err = text.err ? text.err : replaceFileDurably(kPendingRecordPath, text.value);
    if (err) {
        logf("警告: 无法写入解压记录: %v", {*err});
        return;
    }
    written_ = true;
}

PendingRecordScope::~PendingRecordScope() {
    // A record left behind only makes the next start redo a finished
    // extraction.
    if (written_) removeFileDurably(kPendingRecordPath);
}

void PendingRecordScope::complete() {
    if (!written_) return;
    // A flush that fails leaves the data to the system's own write-back, as
    // without one; the extraction itself succeeded.
    if (createdTarget_) flushFileSystem(target_);
    removeFileDurably(kPendingRecordPath);
    written_ = false;
}

}  // namespace wexlo
