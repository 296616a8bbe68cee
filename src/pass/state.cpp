/*
 * Keeps a set of paths behind one lock, testing and inserting in a single step.
 */
#include "pass/state.h"

namespace wexlo {

bool ArchiveSet::containsElseInsert(const std::string& path) {
    std::lock_guard lock(mutex_);
    return !paths_.insert(path).second;
}

void ArchiveSet::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
}

}  // namespace wexlo
