#include "scribwell/commandline/CommandLine/SessionsCommand.h"

#include <algorithm>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Setup/LiveRecordings.h"

namespace scribwell {

bool SessionsCommand::hasWorkOutstanding(const SessionInventory::Item& item) {
    auto outstanding = [](const SessionInventory::Step& step) {
        return step.kind == SessionInventory::Step::Kind::pending ||
               step.kind == SessionInventory::Step::Kind::deferred;
    };
    return outstanding(item.transcript) || outstanding(item.speakers) || outstanding(item.summary);
}

void SessionsCommand::run(std::ostream& output) const {
    const auto root = Config::resolveRoot(out);
    LiveRecordings::recover(root);
    // Only what the listing prints is read.
    auto items = SessionInventory::scan(root, SessionInventory::Detail::listing);
    // Oldest first: folders are named from their start time. The scan gives
    // them newest first.
    auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
    std::reverse(items.begin(), items.end());
    if (!std::is_sorted(items.begin(), items.end(), byName)) std::sort(items.begin(), items.end(), byName);
    if (pending) std::erase_if(items, [](const auto& item) { return !hasWorkOutstanding(item); });
    if (items.empty()) {
        output << (pending ? std::string("Nothing outstanding.") : "No recordings in " + root.string() + ".") << "\n";
        return;
    }
    size_t outstanding = 0;
    std::string text;
    for (const auto& item : items) {
        text += item.summaryLine() + "\n    " + item.dir.string() + "\n\n";
        if (hasWorkOutstanding(item)) ++outstanding;
    }
    output << text << items.size() << " session(s), " << outstanding << " with work outstanding.\n";
}

}  // namespace scribwell
