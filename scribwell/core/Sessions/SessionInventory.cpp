#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/OwedArchive.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/MeetingAudio.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

std::string SessionInventory::Step::described() const {
    switch (kind) {
    case Kind::done: return localised("done", "готово");
    case Kind::pending: return localised("pending", "в очереди");
    case Kind::deferred: return waitsForBackend() ? localised("waiting for a model", "ждёт модель") : localised("deferred", "отложено");
    case Kind::off: return localised("off", "выключено");
    case Kind::failed: return localised("failed", "не получилось");
    }
    return {};
}

std::string SessionInventory::Step::word() const {
    switch (kind) {
    case Kind::done: return "done";
    case Kind::pending: return "pending";
    case Kind::deferred: return waitsForBackend() ? "waiting for a model" : "deferred";
    case Kind::off: return "off";
    case Kind::failed: return "failed";
    }
    return {};
}

namespace {
std::optional<std::string> stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

const json* objectMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_object()) return nullptr;
    return &*it;
}

// The rule shared by the speakers and summary steps once neither is done nor off.
SessionInventory::Step statusStep(const json& record, const char* key, const SessionInventory::Step& transcript) {
    auto status = stringMember(record, key);
    if (!status) return SessionInventory::Step::pending();
    if (*status == "deferred") return SessionInventory::Step::deferred();
    if (*status == "waiting") return SessionInventory::Step::waitingForBackend();
    if (transcript.kind == SessionInventory::Step::Kind::done) return SessionInventory::Step::failed(*status);
    return SessionInventory::Step::pending();
}

// Sum of the sizes of the folder's direct entries, hidden ones included.
int64_t folderSize(const platform::OpenFolder& folder) {
    int64_t total = 0;
    for (const auto& entry : folder.entries()) {
        const auto status = folder.statusOf(entry.name);
        if (status.isRegularFile()) total += int64_t(status.size);
    }
    return total;
}

// Whether at least one track file named in the record's "files" is still
// there: the same test that decides whether a session can be transcribed
// again, so the window never offers what the transcriber then refuses. The
// names must all be texts, and only plain names of files in the folder count
// (".", ".." or a path would find something that is not a track).
bool hasAudioFiles(const platform::OpenFolder& folder, const json& record) {
    const json* files = objectMember(record, "files");
    if (!files) return false;
    for (const auto& value : *files)
        if (!value.is_string()) return false;
    for (const auto& value : *files) {
        const std::string& name = value.get_ref<const std::string&>();
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
        if (folder.hasFile(name)) return true;
    }
    return false;
}

// What an item needs of "transcript.json": its engine and how many distinct
// speakers it has. Reading a long transcript costs far more than everything
// else an item reads, so the facts are kept per file and used again only
// while the file is provably the same one: same device, inode, size and
// change times (every write, and every atomic replace, changes one of them).
struct TranscriptFacts {
    std::string engine;
    int speakerCount = 0;
};

struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileIdentity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

// A listing reads each transcript once: `remember` false passes the cache by.
std::optional<TranscriptFacts> transcriptFacts(const platform::OpenFolder& folder, bool remember) {
    auto file = folder.open(Transcript::jsonFileName);
    if (!file) return std::nullopt;
    if (!remember) {
        // Streamed: only the engine and the distinct speakers are kept.
        auto outline = Transcript::readOutline(file);
        if (!outline) return std::nullopt;
        return TranscriptFacts{outline->engine, outline->speakerCount};
    }
    static std::mutex mutex;
    static std::unordered_map<std::string, std::pair<FileIdentity, TranscriptFacts>> cache;
    constexpr size_t cacheLimit = 100000;

    const std::string key = (folder.path() / Transcript::jsonFileName).string();
    const FileIdentity identity = identityOf(file.status());
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end() && it->second.first == identity) return it->second.second;
    }
    auto outline = Transcript::readOutline(file);
    if (!outline) return std::nullopt;
    TranscriptFacts facts{outline->engine, outline->speakerCount};
    // Only remember what was read from a file that did not change meanwhile.
    auto after = file.statusNow();
    if (after && identityOf(*after) == identity) {
        std::lock_guard lock(mutex);
        if (cache.size() >= cacheLimit) cache.clear();
        cache[key] = {identity, facts};
    }
    return facts;
}

bool hasCurrentSummary(const platform::OpenFolder& folder, const json& record) {
    if (!folder.hasFile("summary.md", platform::jsonSizeLimit)) return false;
    auto stale = record.find("summary_stale");
    return !(stale != record.end() && stale->is_boolean() && stale->get<bool>());
}
}  // namespace

std::vector<fs::path> SessionInventory::sessionFolders(const fs::path& root) {
    std::vector<std::string> names;
    const platform::OpenFolder listed(root);
    for (const auto& entry : listed.entries()) {
        if (entry.name[0] == '.' || entry.isFile()) continue;
        if (OurMeeting::holdsRecord(OurMeeting::open(listed, entry.name))) names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    std::vector<fs::path> out;
    out.reserve(names.size());
    for (auto& name : names) out.push_back(root / name);
    return out;
}

namespace {
// The non-hidden names in `root`, newest (greatest) first. Whether each is a
// session folder is for the item to tell: one without a record that is a
// JSON object, or reached through a link, gives no item.
std::vector<std::string> candidateNames(const platform::OpenFolder& root) {
    std::vector<std::string> names;
    for (const auto& entry : root.entries())
        if (entry.name[0] != '.' && !entry.isFile() && !entry.isLink()) names.push_back(entry.name);
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

// Items of a run of names, in their order. Folders are independent: large
// runs are read by a few workers, each filling its own slots.
template <class MakeItem>
std::vector<SessionInventory::Item> readFolders(const std::vector<std::string>& names, size_t from, size_t to,
                                                const MakeItem& makeItem) {
    size_t count = to - from;
    // The items are made in their places; the folders that give none are
    // closed up afterwards, which moves nothing when every folder gave one.
    std::vector<SessionInventory::Item> out(count);
    std::vector<char> made(count, 0);
    size_t workers = std::min<size_t>({8, std::max(1u, std::thread::hardware_concurrency()), count / 256 + 1});
    std::vector<std::future<void>> running;
    for (size_t w = 0; w < workers; ++w)
        running.push_back(platform::runAsync([&, w] {
            for (size_t i = w; i < count; i += workers)
                if (auto item = makeItem(names[from + i])) {
                    out[i] = std::move(*item);
                    made[i] = 1;
                }
        }));
    for (auto& worker : running) worker.get();
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (made[i]) {
            if (kept != i) out[kept] = std::move(out[i]);
            ++kept;
        }
    out.erase(out.begin() + ptrdiff_t(kept), out.end());
    return out;
}
}  // namespace

std::vector<SessionInventory::Item> SessionInventory::scan(const fs::path& root, Detail detail, bool* leftRecording) {
    const platform::OpenFolder listed(root);
    const auto names = candidateNames(listed);
    // The settings are read once per scan: a configuration file parsed again
    // for every one of thousands of folders would dominate the scan.
    PostProcessingPolicy policy = PostProcessingPolicy::configured();
    bool transcriptionEnabled = session_settings::transcriptionEnabled();
    auto enabled = [transcriptionEnabled] { return transcriptionEnabled; };
    std::atomic<bool> manifest{false};
    auto items = readFolders(names, 0, names.size(), [&](const std::string& name) {
        const auto folder = OurMeeting::open(listed, name);
        if (leftRecording && OurMeeting::holdsManifest(folder)) manifest = true;
        return makeItem(folder, policy, enabled, detail, name);
    });
    if (leftRecording) *leftRecording = manifest;
    return items;
}

void SessionInventory::scan(const fs::path& root, const std::function<bool(std::vector<Item>&&)>& onBatch) {
    const platform::OpenFolder listed(root);
    const auto names = candidateNames(listed);
    PostProcessingPolicy policy = PostProcessingPolicy::configured();
    bool transcriptionEnabled = session_settings::transcriptionEnabled();
    auto enabled = [transcriptionEnabled] { return transcriptionEnabled; };
    auto make = [&](const std::string& name) {
        return makeItem(OurMeeting::open(listed, name), policy, enabled, Detail::full, name);
    };
    size_t batch = 100;
    for (size_t from = 0; from < names.size();) {
        size_t to = std::min(names.size(), from + batch);
        if (!onBatch(readFolders(names, from, to, make))) return;
        from = to;
        batch *= 4;
    }
}

std::optional<SessionInventory::Item> SessionInventory::item(const fs::path& dir, const PostProcessingPolicy& policy) {
    return makeItem(OurMeeting::open(dir), policy, [] { return session_settings::transcriptionEnabled(); },
                    Detail::full, std::nullopt);
}

std::optional<SessionInventory::Item> SessionInventory::makeItem(const platform::OpenFolder& folder,
                                                                 const PostProcessingPolicy& policy,
                                                                 const std::function<bool()>& transcriptionEnabled,
                                                                 Detail detail, const std::optional<std::string>& name) {
    // One listing tells which of the folder's files are there: a name it
    // doesn't hold is not looked up again, and nothing is read through a
    // link that leads out of the folder or from anything but a regular file.
    if (!folder) return std::nullopt;
    folder.entries();
    auto bytes = folder.read("meta.json");
    if (!bytes) return std::nullopt;
    std::optional<json> record = platform::parseJson(*bytes.bytes);
    if (!record->is_object()) return std::nullopt;
    const fs::path& dir = folder.path();
    const json& meta = *record;
    const json* calendar = objectMember(meta, "calendar");
    const json* import = objectMember(meta, "import");
    auto transcript = transcriptFacts(folder, detail == Detail::full);
    // Names there at all, decodable or not, are done.
    auto namesFile = folder.open(SpeakerNameRecord::fileName);
    const bool hasNames = bool(namesFile);
    std::optional<SpeakerNameRecord> names;
    if (auto read = namesFile.readAll()) names = SpeakerNameRecord::decode(*read.bytes);
    bool requested = folder.hasFile("transcribe.requested", platform::jsonSizeLimit);

    Item item;
    item.ours = OurMeeting::isRecord(meta) ||
                (folder.lists(recordingManifestName) && OurMeeting::holdsManifest(folder));
    item.dir = dir;
    item.name = name ? *name : fs::path(SessionLock::key(dir)).filename().string();

    if (requested)
        item.transcript = TranscriptVersions::requestState(record);
    else if (transcript)
        item.transcript = Step::done();
    else if (auto failed = stringMember(meta, "transcription_failed"))
        item.transcript = Step::failed(*failed);
    else
        item.transcript = transcriptionEnabled() ? Step::pending() : Step::off();
    item.archiveOwed = OwedArchive::owed(meta);

    if (transcript) {
        item.namedSpeakers = NamedSpeakers{names ? names->namedCount() : 0, transcript->speakerCount};
        item.engine = transcript->engine;
    }

    item.title = stringMember(meta, "title");
    if (!item.title && calendar) item.title = stringMember(*calendar, "title");
    if (auto started = stringMember(meta, "started")) item.started = parseIsoDate(*started);
    // One length for the meeting wherever it shows: its audio's, and the
    // record's span only when there is no audio to measure.
    if (auto audio = MeetingAudio::length(folder, meta)) {
        item.duration = *audio;
    } else if (auto duration = meta.find("duration_seconds");
               duration != meta.end() && duration->is_number_integer()) {
        item.duration = duration->get<double>();
    }
    item.trigger = stringMember(meta, "trigger");

    if (hasNames)
        item.speakers = Step::done();
    else if (!policy.names)
        item.speakers = Step::off();
    else
        item.speakers = statusStep(meta, "speakers_status", item.transcript);

    if (hasCurrentSummary(folder, meta))
        item.summary = Step::done();
    else if (!policy.summary)
        item.summary = Step::off();
    else
        item.summary = statusStep(meta, "summary_status", item.transcript);

    if (detail == Detail::full) {
        item.sizeBytes = folderSize(folder);
        item.hasAudio = hasAudioFiles(folder, meta);
        if (item.transcript.kind != Step::Kind::done && item.transcript.kind != Step::Kind::off)
            item.transcriptTrouble = TranscriptionTrouble::read(dir);
    }
    if (!item.ours) {
        // Nothing is ever done to a folder of the user's own: what is there
        // is shown, and what isn't will not come.
        for (Step* step : {&item.transcript, &item.speakers, &item.summary})
            if (step->kind == Step::Kind::pending || step->kind == Step::Kind::deferred) *step = Step::off();
        item.archiveOwed = false;
        item.transcriptTrouble.reset();
    }
    item.project = stringMember(meta, "project");
    item.signInNeeded = stringMember(meta, "llm_sign_in");
    if (import) {
        item.origin = stringMember(*import, "origin");
        auto source = stringMember(*import, "started_source");
        item.startedIsApproximate = source && (*source == "file-date" || *source == "estimated");
    }
    if (calendar) {
        auto attendees = calendar->find("attendees");
        if (attendees != calendar->end() && attendees->is_array() &&
            std::all_of(attendees->begin(), attendees->end(), [](const json& v) { return v.is_string(); }))
            for (const auto& v : *attendees) item.attendees.push_back(v.get<std::string>());
        item.calendarTitle = stringMember(*calendar, "title");
    }
    return item;
}

std::vector<std::string> SessionInventory::orderedLabels(const Transcript& transcript) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& s : transcript.segments)
        if (seen.insert(s.speaker).second) out.push_back(s.speaker);
    return out;
}

std::string SessionInventory::Item::stamp(SystemTime time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local {};
    ::localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    return buffer;
}

std::string SessionInventory::Item::summaryLine() const {
    std::string out = started ? stamp(*started) : Transcript::listed(name);
    // Whole minutes, truncated: a meeting under a minute is "0m".
    if (duration && std::isfinite(*duration)) {
        const int64_t seconds = int64_t(std::max(0.0, *duration));
        out += " " + std::to_string(seconds / 60) + "m";
    }
    if (title) out += " " + Transcript::listed(*title);
    out += "\n    transcript: " + transcript.word();
    if (engine) out += " (" + *engine + ")";
    std::string speakerLabel = speakers.word();
    if (namedSpeakers && namedSpeakers->total >= 1)
        speakerLabel += " " + std::to_string(namedSpeakers->named) + "/" + std::to_string(namedSpeakers->total);
    out += "  names: " + speakerLabel;
    out += "  summary: " + summary.word();
    return out;
}

std::optional<std::string> SessionInventory::Item::originLabel() const {
    if (origin && *origin == "phone") return std::string(localised("From phone", "С телефона"));
    return std::nullopt;
}

std::vector<SessionInventory::Sample> SessionInventory::samples(const Transcript& transcript,
                                                                const std::optional<SpeakerNameRecord>& names) {
    std::vector<Sample> out;
    for (const auto& label : orderedLabels(transcript)) {
        Sample sample;
        sample.label = label;
        if (names) {
            auto it = names->speakers.find(label);
            if (it != names->speakers.end()) {
                sample.name = it->second.name;
                sample.source = it->second.source;
            }
        }
        size_t longestCount = 0;
        for (const auto& s : transcript.segments) {
            if (s.speaker != label) continue;
            if (sample.turns == 0) {
                sample.first = s.text;
                sample.longest = s.text;
                longestCount = text::characterCount(s.text);
            } else {
                size_t count = text::characterCount(s.text);
                if (count > longestCount) {
                    longestCount = count;
                    sample.longest = s.text;
                }
            }
            ++sample.turns;
        }
        out.push_back(std::move(sample));
    }
    return out;
}

std::string SessionInventory::opening(const Transcript& transcript, const std::optional<SpeakerNameRecord>& names,
                                      int lines) {
    std::string out;
    int count = 0;
    for (const auto& s : transcript.segments) {
        if (count >= lines) break;
        std::optional<std::string> name;
        if (names) {
            auto it = names->speakers.find(s.speaker);
            if (it != names->speakers.end()) name = it->second.name;
        }
        if (count) out += '\n';
        out += (name ? *name : describedSpeakerLabel(s.speaker)) + ": " + s.text;
        ++count;
    }
    return out;
}

}  // namespace scribwell
