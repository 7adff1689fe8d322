/*
 * Sends questions about live recordings and the call to recover them to callbacks held in one
 * process-wide object; an unset callback means an empty list or no action.
 */
#include "scribwell/core/Setup/LiveRecordings.h"

namespace scribwell {

LiveRecordings& LiveRecordings::shared() {
    static LiveRecordings hooks;
    return hooks;
}

std::vector<LiveRecordings::InProgress> LiveRecordings::inProgressIn(const std::filesystem::path& root) {
    auto& hooks = shared();
    return hooks.inProgress ? hooks.inProgress(root) : std::vector<InProgress>{};
}

void LiveRecordings::recover(const std::filesystem::path& root) {
    auto& hooks = shared();
    if (hooks.recoverInterrupted) hooks.recoverInterrupted(root);
}

}  // namespace scribwell
