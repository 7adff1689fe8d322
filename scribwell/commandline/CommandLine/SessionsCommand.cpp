#include "scribwell/commandline/CommandLine/SessionsCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/fs/OpenFolder.h"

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
    // A recordings folder that is there but can't be read lists nothing and
    // says so: "No recordings" would tell what isn't known. One that isn't
    // there yet holds no recordings.
    if (const int error = platform::OpenFolder(root).listingError(); error != 0 && error != ENOENT)
        throw std::runtime_error("The recordings folder " + root.string() + " cannot be read: " + std::strerror(error) + ".");
    // Only what the listing prints is read. Recordings that a crash left
    // unfinished are finished first: the listing tells whether there are
    // any, so the root is looked through once more only when there are.
    bool leftRecording = false;
    auto items = SessionInventory::scan(root, SessionInventory::Detail::listing, &leftRecording);
    if (leftRecording) {
        LiveRecordings::recover(root);
        items = SessionInventory::scan(root, SessionInventory::Detail::listing);
    }
    // Oldest first: folders are named from their start time. The scan gives
    // them newest first; they are put in order by reference, not moved.
    std::vector<const SessionInventory::Item*> listed;
    listed.reserve(items.size());
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (!pending || hasWorkOutstanding(*it)) listed.push_back(&*it);
    auto byName = [](const auto* a, const auto* b) { return a->name < b->name; };
    if (!std::is_sorted(listed.begin(), listed.end(), byName)) std::sort(listed.begin(), listed.end(), byName);
    if (listed.empty()) {
        output << (pending ? std::string("Nothing outstanding.") : "No recordings in " + root.string() + ".") << "\n";
        return;
    }
    size_t outstanding = 0;
    std::string text;
    text.reserve(listed.size() * 192);
    for (const auto* item : listed) {
        text += item->summaryLine();
        text += "\n    ";
        text += item->dir.native();
        text += "\n\n";
        if (hasWorkOutstanding(*item)) ++outstanding;
    }
    output << text << listed.size() << " session(s), " << outstanding << " with work outstanding.\n";
}

}  // namespace scribwell
