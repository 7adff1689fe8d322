/*
 * Keeps the answers ThisTurn::answer has stored and empties them in one task on the main queue.
 */
#include "scribwell/core/Setup/ThisTurn.h"

namespace scribwell {
namespace {
bool forgetting = false;
}

std::map<std::string, std::any>& ThisTurn::answers() {
    static std::map<std::string, std::any> stored;
    return stored;
}

void ThisTurn::forget() {
    if (platform::MainQueue::isMainThread()) answers().clear();
}

bool ThisTurn::forgettingQueued() { return forgetting; }

void ThisTurn::scheduleForgetting() {
    if (forgetting) return;
    // Set before posting, so more answers stored in this turn queue no second clearing.
    forgetting = true;
    platform::MainQueue::post([] {
        answers().clear();
        forgetting = false;
    });
}

}  // namespace scribwell
