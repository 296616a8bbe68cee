#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "intake/pending.h"

namespace wexlo::support {

// The records' file as the program writes it for these records.
inline std::string encodePendingRecords(const std::vector<PendingExtraction>& records) {
    std::vector<std::string> texts;
    for (const PendingExtraction& record : records)
        texts.push_back(encodePendingRecord(record));
    return pendingRecordsText({texts.begin(), texts.end()});
}

}  // namespace wexlo::support
