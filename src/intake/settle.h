#pragma once

#include "config/config.h"
#include "intake/move.h"
#include "intake/pending.h"
#include "platform/dir_handle.h"
#include "platform/host.h"

namespace wexlo {

// At start-up: settles the records in the host's own folder of extractions cut off by a crash, if
// any are left. An extraction cut off while 7-Zip wrote has its temporary folder removed, and the
// next pass extracts the archive again; one cut off while its finished files were being moved in is
// moved in the rest of the way. A record whose folder is out of reach stays in `unsettled`, with
// one warning, for settlePendingAtPass. An unreadable records' file is set aside, never removed.
void settlePendingExtraction(const Host& host, const Config& cfg,
                             std::vector<PendingExtraction>& unsettled);

// At the start of a pass: settles the records left unsettled so far whose
// folder is in reach again. Nothing is logged while one stays out of reach.
void settlePendingAtPass(const Host& host, const Config& cfg,
                         std::vector<PendingExtraction>& unsettled);

// Moves a finished extraction from its temporary folder (`from`, held open,
// whole and on the disk, known in `parent` as `fromName`) to the record's
// target, then removes what stayed behind.
MoveOutcome placeExtraction(const Host& host, const PendingExtraction& record,
                            const DirHandle& parent, DirHandle from, const std::string& fromName,
                            const Config& cfg);

}  // namespace wexlo
