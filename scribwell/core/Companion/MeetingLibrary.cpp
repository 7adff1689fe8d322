#include "scribwell/core/Companion/MeetingLibrary.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/StandardError.h"
#include "scribwell/core/Companion/FoldedText.h"
#include "scribwell/core/Companion/LocalDate.h"
#include "scribwell/core/LLM/Utf8.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Support/TextJoin.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t snippetReach = 120;
constexpr const char* recordName = FolderState::recordName;

// Whether the folder's file `name` is there (a regular file beneath the folder).
bool isPresentInside(const fs::path& dir, const char* name) {
    return platform::OpenFolder(dir).hasFile(name, platform::jsonSizeLimit);
}

// Whether a folder of the root may be named in an answer: an id is the
// folder's name, and an answer is JSON, which holds only UTF-8 text. The
// program names its folders in UTF-8; one named otherwise came from
// elsewhere, and is left out (and said so once) rather than given an id
// that reads back as no folder at all.
bool isNameable(const fs::path& root, const std::string& name) {
    if (text::isValidUtf8(name)) return true;
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    if (told.insert((root / name).string()).second)
        platform::writeStandardError("meetings: " + (root / name).string() + " is left out: its name is not UTF-8 text\n");
    return false;
}

std::optional<std::string> stringMember(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An "attendees" array of texts inside a "calendar" object; empty otherwise.
json invited(const std::optional<json>& calendar) {
    json out = json::array();
    if (!calendar || !calendar->is_object()) return out;
    auto attendees = calendar->find("attendees");
    if (attendees == calendar->end() || !attendees->is_array()) return out;
    for (const auto& value : *attendees)
        if (!value.is_string()) return json::array();
    return *attendees;
}

const char* stepWord(const SessionInventory::Step& step) {
    using Kind = SessionInventory::Step::Kind;
    switch (step.kind) {
    case Kind::done: return "done";
    case Kind::pending: return "pending";
    case Kind::deferred: return "deferred";
    case Kind::off: return "off";
    case Kind::failed: return "failed";
    }
    return "pending";
}

// Why a meeting lacks a piece (`what`: "summary", "transcript"), or, with
// no piece named, anything to read at all: one sentence that reads right
// for either ("has no summary", "has nothing to read").
std::string absence(const MeetingLibrary::Folder& folder, const std::optional<std::string>& what,
                    const std::optional<SessionInventory::Step>& step) {
    using State = FolderState::Kind;
    using Kind = SessionInventory::Step::Kind;
    const std::string id = folder.id();
    const std::string none = what ? "no " + *what : "nothing to read";
    switch (folder.state) {
    case State::recording:
        return id + " is being recorded right now, and has " + none + " until it stops.";
    case State::waiting:
        if (!folder.reason.empty()) return id + " can't be finished: " + folder.reason + ". It has " + none + " until then.";
        return id + " has stopped, and its record waits for room on the disk: it has " + none + " until then.";
    case State::starting:
        return id + " is being recorded, and its audio waits in memory for room on the disk: it has " + none +
               " until it stops and is written.";
    case State::unreadable:
        return id + " is a folder that cannot be read here (" + folder.reason + "), and has " + none + ".";
    case State::interrupted:
        return id + " was interrupted before it finished, and has " + none + ". " +
               "The app adopts it the next time it starts.";
    case State::damaged:
    case State::none:
        return id + " has a meta.json that cannot be read, and has " + none + ".";
    case State::finished:
        break;
    }
    // A finished meeting lacks one piece: the step that makes it says why.
    const std::string piece = what.value_or("text");
    if (!folder.ours)
        return "No " + piece + " for " + id + ": it is not a recording of the app's own, and the app makes nothing for it.";
    if (step && step->kind == Kind::off) return "No " + piece + " for " + id + ": that step is turned off in the settings.";
    if (step && step->kind == Kind::deferred)
        return "No " + piece + " for " + id + " yet: it was put off because nothing could be reached, " +
               "and is retried on its own.";
    if (step && step->kind == Kind::failed) {
        if (step->reason == "failed") return "No " + piece + " for " + id + ": making one failed" + ".";
        return "No " + piece + " for " + id + ": making one failed: " + endingSentence(step->reason);
    }
    return "No " + piece + " for " + id + " yet: it is waiting its turn.";
}

// The lines of a text, split at every kind of line break, empty ones dropped.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0, i = 0;
    auto cut = [&](size_t end, size_t next) {
        if (end > start) out.push_back(text.substr(start, end - start));
        start = i = next;
    };
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') cut(i, i + 1);
        else if (c == '\r') cut(i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1);
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) cut(i, i + 2);
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            cut(i, i + 3);
        else ++i;
    }
    if (text.size() > start) out.push_back(text.substr(start));
    return out;
}

// About 120 characters either side of the first word found, trimmed, with
// "…" where the text goes on.
std::string snippet(std::string_view text, const std::vector<std::string>& foldedWords) {
    auto traced = folding::traced(text);
    const size_t count = traced.characters.size();
    size_t first = 0, last = 0;
    for (const auto& word : foldedWords) {
        if (word.empty()) continue;
        size_t at = traced.folded.find(word);
        if (at == std::string::npos) continue;
        first = traced.characterAt[at];
        last = traced.characterAt[at + word.size() - 1] + 1;
        break;
    }
    size_t from = first > snippetReach ? first - snippetReach : 0;
    size_t to = std::min(count, last + snippetReach);
    std::string window;
    for (size_t i = from; i < to; ++i) window += traced.characters[i];
    std::string out = trimmedText(window);
    if (from > 0) out = "\u2026" + out;
    if (to < count) out += "\u2026";
    return out;
}

// Whether the words may occur in the turns of a transcript, judged from the
// file's bytes without decoding it. Only says "no" when no turn can hold
// them: every text of the file stands in its bytes as written, unless the
// file escapes more than quotes, backslashes and control characters, or its
// engine joins pieces of speech into one turn.
bool mayHold(std::string_view raw, const std::vector<std::string>& foldedWords, const std::string& foldedNames) {
    using folding::contains;
    // "\u" or "\/" anywhere, looked for in one pass.
    for (size_t at = raw.find('\\'); at != std::string_view::npos; at = raw.find('\\', at + 1))
        if (at + 1 < raw.size() && (raw[at + 1] == 'u' || raw[at + 1] == '/')) return true;
    // The engine decides whether pieces of speech are joined into turns.
    const size_t key = raw.find("\"engine\"");
    if (key == std::string_view::npos) return true;
    const size_t value = raw.find_first_not_of(" \t\r\n:", key + 8);
    if (value == std::string_view::npos || raw[value] != '"') return true;
    const size_t close = raw.find('"', value + 1);
    if (close == std::string_view::npos) return true;
    const std::string_view engine = raw.substr(value + 1, close - value - 1);
    if (engine.find('\\') != std::string_view::npos || engine == "assemblyai" || engine == "elevenlabs") return true;
    for (const auto& word : foldedWords)
        for (char c : word)
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
    // One buffer per thread: the transcripts that must be folded are folded one after another.
    thread_local std::string scratch;
    folding::FoldedSearch text(raw, scratch);
    for (const auto& word : foldedWords)
        if (!text.contains(word) && !contains(foldedNames, word)) return false;
    return true;
}

// Bytes read from a file, kept between reads: thousands of meeting files read
// one after another neither grow and shrink the heap nor have every byte
// cleared before the read fills it (as a std::string's would be).
class FileBuffer {
public:
    std::string_view view() const { return {data_.get(), size_}; }
    // Room for `size` bytes, the old contents dropped.
    char* room(size_t size) {
        if (size > capacity_) {
            capacity_ = std::max(size, capacity_ * 2);
            data_ = std::make_unique_for_overwrite<char[]>(capacity_);
        }
        size_ = 0;
        return data_.get();
    }
    void setSize(size_t size) { size_ = size; }

private:
    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0, size_ = 0;
};

// Reads the regular file `name` beneath `folder` (of at most
// platform::jsonSizeLimit bytes) into `buffer`; false when it is missing,
// odd or can't be read.
bool readInto(const platform::OpenFolder& folder, const char* name, FileBuffer& buffer) {
    buffer.setSize(0);
    auto file = folder.open(name);
    if (!file) return false;
    // Session files are replaced whole, never rewritten in place: the file
    // that was opened holds exactly the bytes its status gives.
    const size_t size = size_t(file.size());
    char* data = buffer.room(size);
    size_t have = 0;
    while (have < size) {
        ssize_t n = file.readSome(data + have, size - have);
        if (n < 0) return false;
        if (n == 0) break;
        have += size_t(n);
    }
    buffer.setSize(have);
    return true;
}

// The title and start a finished meeting's inventory item shows, read from
// its record alone (the rest of an item costs far more than a search needs).
struct Basics {
    std::optional<std::string> title;
    std::optional<SystemTime> started;
};
std::optional<Basics> basics(std::string_view recordBytes) {
    const json record = platform::parseJson(recordBytes);
    if (!record.is_object()) return std::nullopt;
    Basics out;
    out.title = stringMember(record, "title");
    if (!out.title)
        if (auto calendar = record.find("calendar"); calendar != record.end())
            out.title = stringMember(*calendar, "title");
    if (auto started = stringMember(record, "started")) out.started = parseIsoDate(*started);
    return out;
}

}  // namespace

// ----- Problem ------------------------------------------------------------

MeetingLibrary::Problem MeetingLibrary::Problem::unknownMeeting(const std::string& name) {
    return Problem(Kind::unknownMeeting,
                   "No meeting called \"" + name + "\" in this folder. " + "list_meetings gives the id of each one.");
}

MeetingLibrary::Problem MeetingLibrary::Problem::emptyQuery() {
    return Problem(Kind::emptyQuery, "The search has no words in it.");
}

MeetingLibrary::MeetingLibrary(fs::path root) : root_(std::move(root)) {}

const PostProcessingPolicy& MeetingLibrary::policy() const {
    if (!policy_) policy_ = PostProcessingPolicy::configured();
    return *policy_;
}

std::optional<SessionInventory::Item> MeetingLibrary::item(const fs::path& dir) const {
    return SessionInventory::item(dir, policy());
}

// ----- Listing ----------------------------------------------------------------

namespace {
// What an entry of the root is to the library: a meeting (its state tells
// which, and whether it is one of ours), a folder that can't be looked into
// (another user's, say), which is listed as unreadable, or no meeting: a
// folder without a record or manifest, whatever its files are called, or a
// link, wherever it leads.
enum class Membership { meeting, closed, none };

Membership membershipOf(const platform::OpenFolder& root, const std::string& name) {
    switch (FolderState::of(root, name).kind) {
    case FolderState::Kind::none: return Membership::none;
    case FolderState::Kind::unreadable: return Membership::closed;
    default: return Membership::meeting;
    }
}

// The names of the root's entries that may be meetings (not hidden, and
// nameable), descending.
std::vector<std::string> candidateNames(const platform::OpenFolder& root) {
    std::vector<std::string> out;
    for (const auto& entry : root.entries())
        if (entry.name[0] != '.' && !entry.isFile() && !entry.isLink() && isNameable(root.path(), entry.name))
            out.push_back(entry.name);
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
}
}  // namespace

std::vector<MeetingLibrary::Entry> MeetingLibrary::entries() const {
    // One pass over the root: the session folders (entries holding a record,
    // as the session inventory lists them, or one that is damaged) and the
    // recordings still running or cut off. A link is no meeting, wherever
    // it leads.
    std::vector<Entry> out;
    const platform::OpenFolder root(root_);
    for (auto& name : candidateNames(root)) {
        const auto membership = membershipOf(root, name);
        if (membership == Membership::none) continue;
        out.push_back(Entry{root_ / name, membership == Membership::closed, name});
    }
    return out;
}

std::optional<json> MeetingLibrary::record(const fs::path& dir) const {
    auto bytes = platform::readFileBeneath(dir, recordName);
    if (!bytes) return std::nullopt;
    return platform::parseJson(*bytes);
}

std::optional<SpeakerNameRecord> MeetingLibrary::speakers(const fs::path& dir) const {
    return SpeakerNameRecord::read(dir);
}

std::optional<json> MeetingLibrary::manifest(const fs::path& dir) const { return RecordingManifest::read(dir); }

MeetingLibrary::Folder MeetingLibrary::folderOf(const Entry& entry) const {
    using Kind = FolderState::Kind;
    if (entry.closed) {
        const platform::OpenFolder root(root_);
        return {entry.dir, Kind::unreadable, FolderState::of(root, entry.name).reason};
    }
    // The folder says its own state: a record that parses, else its
    // manifest's owner and phase, else the tracks it holds alone.
    const auto state = FolderState::of(entry.dir);
    switch (state.kind) {
    case Kind::finished:
    case Kind::recording:
    case Kind::waiting: return {entry.dir, state.kind, state.reason, state.ours};
    case Kind::starting:
    case Kind::interrupted: return {entry.dir, state.kind, {}, state.ours};
    case Kind::unreadable: return {entry.dir, state.kind, state.reason};
    case Kind::damaged: return {entry.dir, state.kind, state.reason};
    case Kind::none: break;  // its record went since the root was listed
    }
    return {entry.dir, Kind::damaged, {}};
}

std::vector<MeetingLibrary::Folder> MeetingLibrary::folders() const {
    std::vector<Folder> out;
    for (const auto& entry : entries()) out.push_back(folderOf(entry));
    return out;
}

MeetingLibrary::Page MeetingLibrary::page(size_t offset, size_t limit) const {
    auto all = entries();
    Page out;
    out.total = all.size();
    for (size_t i = offset; i < all.size() && out.folders.size() < limit; ++i)
        out.folders.push_back(folderOf(all[i]));
    return out;
}

MeetingLibrary::Entry MeetingLibrary::entryNamed(const std::string& name) const {
    // A meeting is named by its folder's name or its folder's full path; the
    // one folder either can mean is looked at directly rather than listing
    // the whole root.
    const std::string id = name.find('/') == std::string::npos ? name : fs::path(name).filename().string();
    const bool named = !id.empty() && id[0] != '.' && (id == name || (root_ / id).string() == name);
    if (named) {
        const platform::OpenFolder root(root_);
        if (const auto membership = membershipOf(root, id); membership != Membership::none)
            return Entry{root_ / id, membership == Membership::closed, id};
    }
    throw Problem::unknownMeeting(name);
}

MeetingLibrary::Folder MeetingLibrary::folder(const std::string& name) const {
    return folderOf(entryNamed(name));
}

std::optional<std::string> MeetingLibrary::obstacle() const {
    const int error = platform::OpenFolder(root_).listingError();
    if (error == 0) return std::nullopt;
    return "The recordings folder " + root_.string() + " cannot be read: " + std::strerror(error) + ". " +
           "A sandbox such as Flatpak or Snap can keep folders away from the program that started this server.";
}

std::optional<std::string> MeetingLibrary::unreadable() const {
    if (platform::OpenFolder(root_).errorNumber() == ENOENT) return std::nullopt;
    return obstacle();
}

std::optional<std::string> MeetingLibrary::text(const std::string& name, const fs::path& dir) const {
    auto bytes = platform::readFileBeneath(dir, name);
    if (!bytes) return std::nullopt;
    return utf8::repaired(*bytes);
}

std::string MeetingLibrary::capped(const std::string& text) {
    const size_t length = text::characterCount(text);
    if (length <= answerCap) return text;
    return text::prefix(text, answerCap) + "\n\n[Cut here: the file has " + std::to_string(length) +
           " characters and an answer carries " + "40000" + ". search_meetings reaches the rest.]";
}

bool MeetingLibrary::hasStaleSummary(const fs::path& dir) const {
    if (!text("summary.md", dir)) return false;
    // A summary whose record can't be read counts as current.
    auto meta = record(dir);
    return meta && meta->is_object() && !PostProcessor::hasCurrentSummary(dir, meta);
}

// ----- One meeting --------------------------------------------------------------

json MeetingLibrary::described(const Folder& folder) const {
    using State = FolderState::Kind;
    const std::string id = folder.id();
    json out = json::object();
    out["id"] = id;
    out["folder"] = folder.dir.string();
    out["state"] = FolderState::rawValue(folder.state);
    if (text("notes.md", folder.dir)) out["has_notes"] = true;

    switch (folder.state) {
    case State::recording:
    case State::waiting:
    case State::interrupted: {
        auto recording = manifest(folder.dir);
        if (recording) {
            if (auto title = stringMember(*recording, "title")) out["title"] = Transcript::listed(*title);
            if (auto started = stringMember(*recording, "started"))
                if (auto when = parseIsoDate(*started)) out["started"] = localIsoDateTime(*when);
        }
        std::optional<json> calendar;
        if (recording)
            if (auto it = recording->find("calendar"); it != recording->end()) calendar = *it;
        out["participants"] = {{"invited", invited(calendar)}, {"speakers", json::array()}};
        out["note"] = absence(folder, std::nullopt, std::nullopt);
        return out;
    }
    case State::starting:
        out["participants"] = {{"invited", json::array()}, {"speakers", json::array()}};
        out["note"] = absence(folder, std::nullopt, std::nullopt);
        return out;
    case State::damaged:
    case State::unreadable:
    case State::none:
        out["note"] = absence(folder, std::nullopt, std::nullopt);
        return out;
    case State::finished:
        break;
    }

    auto found = item(folder.dir);
    if (!found) return out;
    if (found->title) out["title"] = Transcript::listed(*found->title);
    if (found->started) out["started"] = localIsoDateTime(*found->started);
    if (found->duration && std::isfinite(*found->duration) && std::fabs(*found->duration) < 9.2e18)
        out["duration_seconds"] = int64_t(*found->duration);
    if (found->project) out["project"] = *found->project;
    if (!folder.ours)
        out["note"] = id + " is not a recording of the app's own: it is listed as it stands, and the app makes nothing for it.";
    const std::pair<const char*, const SessionInventory::Step*> steps[] = {
        {"transcript", &found->transcript}, {"names", &found->speakers}, {"summary", &found->summary}};
    for (const auto& [key, step] : steps) {
        out[key] = stepWord(*step);
        if (step->kind == SessionInventory::Step::Kind::failed && step->reason != "failed")
            out[std::string(key) + "_error"] = step->reason;
    }
    if (hasStaleSummary(folder.dir)) out["summary_is_stale"] = true;

    json participants = {{"invited", found->attendees}};
    std::set<std::string> names;
    if (auto named = speakers(folder.dir))
        for (const auto& [label, entry] : named->speakers)
            if (entry.name) names.insert(*entry.name);
    participants["speakers"] = json(std::vector<std::string>(names.begin(), names.end()));
    if (found->namedSpeakers && found->namedSpeakers->named < found->namedSpeakers->total)
        participants["unnamed_speakers"] = found->namedSpeakers->total - found->namedSpeakers->named;
    out["participants"] = std::move(participants);
    return out;
}

std::string MeetingLibrary::summary(const std::string& meeting) const {
    const Folder found = folder(meeting);
    if (auto written = text("summary.md", found.dir)) {
        std::string out = capped(*written);
        if (hasStaleSummary(found.dir))
            out = "[This summary was written from an earlier transcript of this meeting. A new one is still owed.]\n\n" +
                  out;
        return out;
    }
    auto inventory = item(found.dir);
    return absence(found, std::string("summary"), inventory ? std::optional(inventory->summary) : std::nullopt);
}

std::string MeetingLibrary::transcript(const std::string& meeting, size_t offset, size_t limit) const {
    const Folder found = folder(meeting);
    const std::string id = found.id();
    auto inventory = item(found.dir);

    std::vector<std::string> header = {"Meeting: " + Transcript::oneLine(inventory && inventory->title ? *inventory->title : id)};
    if (inventory && inventory->started) header.push_back("Started: " + localIsoDateTime(*inventory->started));

    std::optional<std::string> bytes = platform::readFileBeneath(found.dir, Transcript::jsonFileName);
    std::optional<Transcript> decoded;
    if (bytes) {
        try {
            decoded = Transcript::decode(*bytes);
        } catch (const std::exception&) {
        }
    }

    if (decoded) {
        auto names = speakers(found.dir);
        auto turns = decoded->turns(names ? std::optional(names->names()) : std::nullopt);
        const size_t total = turns.size();
        std::vector<std::string> given;
        size_t characters = 0;
        bool stopped = false;
        for (size_t i = offset; i < total; ++i) {
            if (given.size() >= limit) {
                stopped = true;
                break;
            }
            const auto& turn = turns[i];
            // One line per turn, whatever line breaks a name or the words hold.
            std::string line = "[" + Transcript::clock(turn.start_ms) + "] " + Transcript::oneLine(turn.speaker) + ": " +
                               Transcript::oneLine(turn.text);
            size_t length = text::characterCount(line);
            if (!given.empty() && characters + length > answerCap) {
                stopped = true;
                break;
            }
            characters += length;
            given.push_back(std::move(line));
        }
        const size_t next = offset + given.size();
        header.push_back("Engine: " + decoded->engine + " (" + decoded->model + ")");
        if (stopped)
            header.push_back("Turns " + std::to_string(offset + 1) + "-" + std::to_string(next) + " of " +
                             std::to_string(total) + ". The rest: offset=" + std::to_string(next) + ".");
        else if (!given.empty())
            header.push_back("Turns " + std::to_string(offset + 1) + "-" + std::to_string(total) + " of " +
                             std::to_string(total) + ", to the end.");
        else
            header.push_back("No turns at offset " + std::to_string(offset) + ": there are " + std::to_string(total) +
                             ".");
        if (isPresentInside(found.dir, "transcribe.requested"))
            header.push_back("A new transcription of this meeting has been requested; this one is the previous result.");

        std::string out;
        for (const auto& line : header) out += line + "\n";
        out += "\n";
        for (size_t i = 0; i < given.size(); ++i) out += (i ? "\n" : "") + given[i];
        if (given.empty()) out.pop_back();
        return out;
    }

    if (auto markdown = text(Transcript::markdownFileName, found.dir)) {
        std::string out;
        for (const auto& line : header) out += line + "\n";
        return out + "\n" + capped(*markdown);
    }
    if (bytes) return id + " has a transcript.json that cannot be read.";
    return absence(found, std::string("transcript"), inventory ? std::optional(inventory->transcript) : std::nullopt);
}

// ----- Search -------------------------------------------------------------------

bool MeetingLibrary::hits(const std::vector<std::string>& words, const std::string& name,
                          const platform::OpenFolder& root, const std::function<bool(json&&)>& take) const {
    // Only a meeting, as `entries` lists them: reading changes nothing.
    if (membershipOf(root, name) != Membership::meeting) return true;
    const auto folder = OurMeeting::open(root, name);
    const fs::path dir = root_ / name;
    // Files are read one after another into buffers each thread keeps.
    thread_local FileBuffer small, bytes;

    std::optional<Basics> known;
    if (readInto(folder, recordName, small)) known = basics(small.view());
    std::optional<json> base;
    auto hit = [&](json extra) {
        if (!base) {
            base = json{{"meeting", name}};
            if (known && known->title) (*base)["title"] = *known->title;
            if (known && known->started) (*base)["started"] = localIsoDateTime(*known->started);
        }
        json out = *base;
        out.update(extra);
        return out;
    };

    if (known && known->title && folding::holdsAll(folding::folded(*known->title), words))
        if (!take(hit({{"source", "title"}, {"text", snippet(*known->title, words)}}))) return false;

    std::optional<bool> stale;
    for (const char* file : {"summary.md", "notes.md"}) {
        if (!readInto(folder, file, small)) continue;
        const std::string content = utf8::repaired(small.view());
        const bool isSummary = std::string_view(file) == "summary.md";
        for (auto line : lines(content)) {
            if (!folding::holdsAll(folding::folded(line), words)) continue;
            json extra = {{"source", isSummary ? "summary" : "notes"}, {"text", snippet(line, words)}};
            if (isSummary) {
                if (!stale) stale = hasStaleSummary(dir);
                if (*stale) extra["summary_is_stale"] = true;
            }
            if (!take(hit(std::move(extra)))) return false;
        }
    }

    if (!readInto(folder, Transcript::jsonFileName, bytes)) return true;
    std::optional<SpeakerNameRecord> names;
    if (readInto(folder, SpeakerNameRecord::fileName, small)) names = SpeakerNameRecord::decode(small.view());
    std::string foldedNames;
    if (names)
        for (const auto& [label, e] : names->speakers)
            if (e.name) foldedNames += folding::folded(*e.name) + "\n";
    if (!mayHold(bytes.view(), words, foldedNames)) return true;
    std::optional<Transcript> decoded;
    try {
        decoded = Transcript::decode(bytes.view());
    } catch (const std::exception&) {
        return true;
    }
    for (const auto& turn : decoded->turns(names ? std::optional(names->names()) : std::nullopt)) {
        if (!folding::holdsAll(folding::folded(turn.speaker + " " + turn.text), words)) continue;
        json extra = {{"at", Transcript::clock(turn.start_ms)},
                      {"speaker", turn.speaker},
                      {"source", "transcript"},
                      {"text", snippet(turn.text, words)}};
        if (!take(hit(std::move(extra)))) return false;
    }
    return true;
}

json MeetingLibrary::search(const std::string& query, size_t limit) const {
    std::vector<std::string> words;
    for (const auto& word : text::words(query)) words.push_back(folding::folded(word));
    if (words.empty()) throw Problem::emptyQuery();

    json matches = json::array();
    bool truncated = false;
    auto take = [&](json&& hit) {
        if (matches.size() >= limit) {
            truncated = true;
            return false;
        }
        matches.push_back(std::move(hit));
        return true;
    };

    // Meetings are handed out in order, one at a time, to several threads,
    // and their hits are taken in the order of the meetings as soon as every
    // earlier meeting is done: the answer is the one a single pass gives. Once
    // the answer is full no further meeting is started, so a search that
    // fills its limit early reads only the few meetings in flight beyond what
    // a single pass reads. Each meeting keeps at most one hit past the limit,
    // enough to know the answer is cut. The root is listed here; whether an
    // entry is a meeting is found out by the thread that searches it, as
    // `entries` would find it.
    const platform::OpenFolder root(root_);
    const std::vector<std::string> all = candidateNames(root);
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    struct Found {
        std::vector<json> hits;
        std::exception_ptr failure;
        bool done = false;
    };
    std::vector<Found> found(all.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    size_t settled = 0;  // meetings whose hits are taken (under the mutex)
    std::exception_ptr failure;
    auto work = [&] {
        for (size_t i; !stopped.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < all.size();) {
            Found mine;
            try {
                hits(words, all[i], root, [&](json&& hit) {
                    mine.hits.push_back(std::move(hit));
                    return mine.hits.size() <= limit;
                });
            } catch (...) {
                mine.failure = std::current_exception();
            }
            std::lock_guard lock(mutex);
            found[i] = std::move(mine);
            found[i].done = true;
            while (!stopped && settled < all.size() && found[settled].done) {
                Found& one = found[settled++];
                for (auto& hit : one.hits)
                    if (!take(std::move(hit))) {
                        stopped = true;
                        break;
                    }
                std::vector<json>().swap(one.hits);
                if (!stopped && one.failure) {
                    failure = one.failure;
                    stopped = true;
                }
            }
        }
    };
    const size_t helpers = std::min(workers, std::max<size_t>(all.size(), 1)) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    try {
        for (size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones running and this one share the work.
    }
    work();
    for (auto& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);

    json out = {{"query", query}, {"matches", std::move(matches)}, {"truncated", truncated}};
    if (auto note = obstacle()) out["note"] = *note;
    return out;
}

}  // namespace scribwell
