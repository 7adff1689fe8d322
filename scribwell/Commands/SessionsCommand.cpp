/*
 * Lists the sessions under the configured root, oldest first, followed by a count; with `pending`
 * set, only those with unfinished steps. The same test, hasWorkOutstanding(), drives both the
 * filter and the count.
 */
#include "scribwell/Commands/SessionsCommand.h"

#include <algorithm>

#include "scribwell/Config/Config.h"
#include "scribwell/Setup/LiveRecordings.h"

namespace scribwell {

bool SessionsCommand::hasWorkOutstanding(const SessionInventory::Item& item) {
    auto outstanding = [](const SessionInventory::Step& step) {
        return step.kind == SessionInventory::Step::Kind::pending ||
               step.kind == SessionInventory::Step::Kind::deferred;
    };
    // One pending or deferred step of the three is enough.
    return outstanding(item.transcript) || outstanding(item.speakers) || outstanding(item.summary);
}

void SessionsCommand::run(std::ostream& output) const {
    const auto root = Config::resolveRoot(out);
    LiveRecordings::recover(root);
    auto items = SessionInventory::scan(root);
    // Oldest first: folders are named from their start time.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    if (pending) std::erase_if(items, [](const auto& item) { return !hasWorkOutstanding(item); });
    if (items.empty()) {
        output << (pending ? std::string("Nothing outstanding.") : "No recordings in " + root.string() + ".") << "\n";
        return;
    }
    size_t outstanding = 0;
    for (const auto& item : items) {
        output << item.summaryLine() << "\n    " << item.dir.string() << "\n\n";
        // With 5 sessions, 2 of them unfinished, the last line reads "5 session(s), 2 with work
        // outstanding."; with `pending` set both numbers are 2, since the rest were erased above.
        if (hasWorkOutstanding(item)) ++outstanding;
    }
    output << items.size() << " session(s), " << outstanding << " with work outstanding.\n";
}

}  // namespace scribwell
