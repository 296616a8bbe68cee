#pragma once

#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "intake/batch.h"
#include "intake/pending.h"
#include "pass/known_listings.h"
#include "platform/host.h"

namespace wexlo {

// The archives whose procedure is running, so that one archive is never
// processed twice at once.
class ArchiveSet {
  public:
    // True when the path is already there; otherwise inserts it and returns false.
    bool containsElseInsert(const std::string& path);
    void remove(const std::string& path);

  private:
    std::mutex mutex_;
    std::set<std::string> paths_;
};

// What extraction keeps from one archive and one pass to the next, for the
// life of the process. The scheduler owns it and hands it down.
struct ExtractionState {
    explicit ExtractionState(Host& world) : host(world) {}

    // What every pass reaches the world through: the disk, 7-Zip, the clock
    // the stability wait and the batch's age are measured by, and the folder
    // of the records' file.
    Host& host;
    ArchiveSet processingArchives;
    // The listings of the archives the last pass found.
    KnownListings knownListings;
    // Records of extractions cut off earlier whose settling could not run
    // yet (their folder was out of reach); they stay on disk beside the
    // running one until they are settled.
    std::vector<PendingExtraction> unsettledRecords;
    // Temporary folders no record holds, each named in one warning.
    std::unordered_set<std::string> namedWorkFolders;
    // The pass's finished extractions waiting for one flush (extract.h).
    Batch batch;
    // Whether 7-Zip gives extracted files the archive's mark of where it
    // came from ("-snz"), decided once at start-up.
    bool zoneMark = false;
};

}  // namespace wexlo
