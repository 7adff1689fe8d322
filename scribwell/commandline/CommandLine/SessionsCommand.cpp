#include "scribwell/commandline/CommandLine/SessionsCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/fs/OpenFolder.h"
#include "platform/text/PrintableText.h"

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Setup/LiveRecordings.h"

namespace scribwell {

namespace {

// A name or a path as one line of the listing: a folder's name is anyone's
// text, and a line break or a control in it must not add lines to what
// scripts read, or act on the terminal. A backslash of the name is doubled
// first, so a name holding "\\n" is told from one holding a line break.
std::string shown(const std::string& text) {
    std::string doubled;
    doubled.reserve(text.size());
    for (char c : text) {
        doubled += c;
        if (c == '\\') doubled += c;
    }
    return platform::PrintableText::escaped(doubled);
}
std::string shown(const std::filesystem::path& path) { return shown(path.native()); }

// A meeting folder of the root that gives no item: one that has no record
// to list yet, or can't be read. Listed with what keeps it out, never left
// out as if it weren't there.
struct Unlisted {
    std::string name;
    std::string state;
    bool outstanding = false;  // it waits for the program (its record, its recovery); else it can't be read
};

std::vector<Unlisted> unlistedMeetings(const std::filesystem::path& root, const std::vector<SessionInventory::Item>& items) {
    std::set<std::string_view> listed;
    for (const auto& item : items) listed.insert(item.name);
    std::vector<Unlisted> out;
    const platform::OpenFolder folder(root);
    for (const auto& entry : folder.entries()) {
        if (entry.name[0] == '.' || entry.isFile() || listed.count(entry.name)) continue;
        const auto state = FolderState::of(folder, entry.name);
        using Kind = FolderState::Kind;
        switch (state.kind) {
        case Kind::waiting:
            out.push_back({entry.name, "waiting: " + (state.reason.empty() ? std::string("its record waits for room on the disk") : state.reason), true});
            break;
        case Kind::starting:
            out.push_back({entry.name, "waiting: it is being recorded, and its audio waits in memory for room on the disk", true});
            break;
        case Kind::interrupted:
            // Its manifest is for the recovery to finish.
            if (state.manifest)
                out.push_back({entry.name, "waiting for its recovery: cut off before its record was written", true});
            else
                out.push_back({entry.name, "unreadable: " + state.reason});
            break;
        case Kind::damaged:
            out.push_back({entry.name, std::string("unreadable: its ") + FolderState::recordName + " can't be read (" + state.reason + ")"});
            break;
        case Kind::unreadable:
            out.push_back({entry.name, "unreadable: " + state.reason});
            break;
        case Kind::none:
        case Kind::finished:   // its record came since the scan: the next listing has it
        case Kind::recording:  // under way: it is listed once it has stopped
            break;
        }
    }
    return out;  // in name order, as the listing gives them
}

}  // namespace

bool SessionsCommand::hasWorkOutstanding(const SessionInventory::Item& item) {
    auto outstanding = [](const SessionInventory::Step& step) {
        return step.kind == SessionInventory::Step::Kind::pending ||
               step.kind == SessionInventory::Step::Kind::deferred;
    };
    return outstanding(item.transcript) || outstanding(item.speakers) || outstanding(item.summary) || item.archiveOwed;
}

void SessionsCommand::run(std::ostream& output) const {
    const auto root = Config::resolveRoot(out);
    // A recordings folder that is there but can't be read lists nothing and
    // says so: "No recordings" would tell what isn't known. One that isn't
    // there yet holds no recordings.
    if (const int error = platform::OpenFolder(root).listingError(); error != 0 && error != ENOENT)
        throw std::runtime_error("The recordings folder " + shown(root) + " cannot be read: " + std::strerror(error) + ".");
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
    // Meetings without a record to list are listed too, in their place by
    // name, with what keeps them out; with --pending only those that wait
    // for the program (their record, their recovery): one that can't be
    // read has nothing outstanding the program could do.
    auto unlisted = unlistedMeetings(root, items);
    if (pending)
        std::erase_if(unlisted, [](const Unlisted& meeting) { return !meeting.outstanding; });
    if (listed.empty() && unlisted.empty()) {
        output << (pending ? std::string("Nothing outstanding.") : "No recordings in " + shown(root) + ".") << "\n";
        return;
    }
    // The totals are the last line, which scripts read; the folders without
    // a record to list are counted in the line before it.
    const std::string counted = unlisted.empty() ? std::string()
                                : std::to_string(unlisted.size()) +
                                      (pending ? " more folder(s) waiting.\n" : " more folder(s) waiting or unreadable.\n");
    if (pending && listed.empty()) {
        // No session has work outstanding: that is the answer, and the
        // folders that wait are only counted.
        output << "Nothing outstanding.\n" << counted << "0 session(s), 0 with work outstanding.\n";
        return;
    }
    size_t outstanding = 0;
    std::string text;
    text.reserve(listed.size() * 192);
    auto other = unlisted.begin();
    auto addUnlisted = [&](const Unlisted& meeting) {
        text += shown(meeting.name) + "\n    " + platform::PrintableText::escaped(meeting.state) + "\n    " +
                shown(root / meeting.name) + "\n\n";
    };
    for (const auto* item : listed) {
        for (; other != unlisted.end() && other->name < item->name; ++other) addUnlisted(*other);
        text += item->summaryLine();
        // The archive is no step of its own: said only while it is owed
        // (with transcription off it is all a meeting still waits for).
        if (item->archiveOwed) text += "  archive: owed";
        // A folder of the user's own is listed as it stands: its steps are
        // off because nothing will be done to it, and the line says so.
        if (!item->ours) text += "  (not a recording of this app: nothing is done to it)";
        text += "\n    ";
        text += shown(item->dir);
        text += "\n\n";
        if (hasWorkOutstanding(*item)) ++outstanding;
    }
    for (; other != unlisted.end(); ++other) addUnlisted(*other);
    output << text << counted << listed.size() << " session(s), " << outstanding << " with work outstanding.\n";
}

}  // namespace scribwell
