/*
 * Walks the folders of the recordings root and builds a list item for each one that waits for its
 * first or last write, then mixes such items into the inventory's list. Both steps share one
 * order, descending by folder name: the walk sorts its result that way and the merge relies on it.
 * Nothing is kept between calls.
 */
#include "scribwell/windows/RecordingsWindow/UnwrittenMeetings.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {
namespace {

using json = nlohmann::json;

// Gives nothing for a value that is no object, a missing key or a value of another type, so a
// damaged manifest leaves a field unset and doesn't throw.
std::optional<std::string> text(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The newest first, as the inventory lists its folders.
bool newerFirst(const SessionInventory::Item& a, const SessionInventory::Item& b) { return a.name > b.name; }

}  // namespace

std::vector<UnwrittenMeetings::Item> UnwrittenMeetings::of(const std::filesystem::path& root, const std::vector<Item>& listed,
                                                          std::vector<std::filesystem::path>* changing) {
    // The set holds views into the names of `listed`, which must stay unchanged while it is in
    // use.
    std::set<std::string_view> named;
    for (const auto& item : listed) named.insert(item.name);
    std::vector<Item> out;
    const platform::OpenFolder folder(root);
    for (const auto& entry : folder.entries()) {
        if (entry.name.empty() || entry.name[0] == '.' || entry.isFile() || named.count(entry.name)) continue;
        const auto state = FolderState::of(folder, entry.name);
        // This comes before the filter below because a folder being recorded belongs in `changing`
        // but gets no item.
        if (changing && (state.kind == FolderState::Kind::waiting || state.kind == FolderState::Kind::starting ||
                         state.kind == FolderState::Kind::recording))
            changing->push_back(root / entry.name);
        if (state.kind != FolderState::Kind::waiting && state.kind != FolderState::Kind::starting) continue;
        Item item;
        item.dir = root / entry.name;
        item.name = entry.name;
        item.unwritten = Item::Unwritten{};
        // A folder that waits for anything but room waits for a disk that
        // can be written again.
        if (!state.reason.empty()) item.unwritten->cause = Item::Unwritten::Cause::readOnly;
        item.unwritten->recording = state.kind == FolderState::Kind::starting;
        // What the meeting is, as far as its folder tells it: the stop's
        // record under "meta", else the manifest's own lines.
        if (state.manifest) {
            const json& manifest = *state.manifest;
            const json* stop = RecordingManifest::stopRecord(manifest);
            const json none = json::object();
            // A reference, not a copy: `none` is a named object so that it lives as long as
            // `record`, and without a stop's record each lookup in it simply finds nothing.
            const json& record = stop ? *stop : none;
            auto title = text(record, "title");
            if (!title) title = text(manifest, "title");
            if (title) item.title = Transcript::listed(*title);
            auto started = text(record, "started");
            if (!started) started = text(manifest, "started");
            if (started) item.started = parseIsoDate(*started);
            // The duration comes from the stop's record alone; unlike title, start and trigger it
            // has no fallback to the manifest, so a starting folder without that record leaves it
            // as it was.
            if (const auto duration = record.find("duration_seconds"); duration != record.end() && duration->is_number())
                item.duration = duration->get<double>();
            item.trigger = text(record, "trigger");
            if (!item.trigger) item.trigger = text(manifest, "trigger");
        }
        // Nothing is made for it until it is written.
        item.transcript = item.speakers = item.summary = SessionInventory::Step::pending();
        out.push_back(std::move(item));
    }
    // The folder's entries are not assumed to come in any order, and merge needs this one.
    std::sort(out.begin(), out.end(), newerFirst);
    return out;
}

// Both lists must already be sorted by newerFirst, or the result is out of order. The comparison
// only reads the names, so each item is moved once, into the result; of two equal names the one
// from `items` comes first.
void UnwrittenMeetings::merge(std::vector<Item>& items, std::vector<Item> extra) {
    if (extra.empty()) return;
    std::vector<Item> merged;
    merged.reserve(items.size() + extra.size());
    std::merge(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()),
               std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()), std::back_inserter(merged),
               newerFirst);
    items = std::move(merged);
}

}  // namespace scribwell
