#include "scribwell/core/Sessions/SessionInventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Containment.h"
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
    case Kind::deferred: return localised("deferred", "отложено");
    case Kind::off: return localised("off", "выключено");
    case Kind::failed: return localised("failed", "не получилось");
    }
    return {};
}

std::string SessionInventory::Step::word() const {
    switch (kind) {
    case Kind::done: return "done";
    case Kind::pending: return "pending";
    case Kind::deferred: return "deferred";
    case Kind::off: return "off";
    case Kind::failed: return "failed";
    }
    return {};
}

namespace {
bool pathExists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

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
    if (transcript.kind == SessionInventory::Step::Kind::done) return SessionInventory::Step::failed(*status);
    return SessionInventory::Step::pending();
}

// Sum of the sizes of the folder's direct entries, hidden ones included.
int64_t folderSize(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    int dfd = ::dirfd(d);
    int64_t total = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) total += int64_t(st.st_size);
    }
    ::closedir(d);
    return total;
}

// Whether at least one track file named in the record's "files" is still
// there: the same test that decides whether a session can be transcribed
// again, so the window never offers what the transcriber then refuses. The
// names must all be texts, and only plain names of files in the folder count
// (".", ".." or a path would find something that is not a track).
bool hasAudioFiles(const fs::path& dir, const json& record) {
    const json* files = objectMember(record, "files");
    if (!files) return false;
    for (const auto& value : *files)
        if (!value.is_string()) return false;
    for (const auto& value : *files) {
        const std::string& name = value.get_ref<const std::string&>();
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
        if (pathExists(dir / name)) return true;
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

// A listing reads each transcript once: `remember` false passes the cache by.
std::optional<TranscriptFacts> transcriptFacts(const fs::path& dir, bool remember) {
    if (!remember) {
        auto outline = Transcript::readOutline(dir);
        if (!outline) return std::nullopt;
        return TranscriptFacts{outline->engine, outline->speakerCount};
    }
    static std::mutex mutex;
    static std::unordered_map<std::string, std::pair<FileIdentity, TranscriptFacts>> cache;
    constexpr size_t cacheLimit = 100000;

    fs::path file = dir / Transcript::jsonFileName;
    struct stat before {};
    if (::stat(file.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
    FileIdentity identity{before.st_dev, before.st_ino, before.st_size, before.st_mtim, before.st_ctim};
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(file.string());
        if (it != cache.end() && it->second.first == identity) return it->second.second;
    }
    // Streamed: only the engine and the distinct speakers are kept.
    auto outline = Transcript::readOutline(dir);
    if (!outline) return std::nullopt;
    TranscriptFacts facts{outline->engine, outline->speakerCount};
    // Only remember what was read from a file that did not change meanwhile.
    struct stat after {};
    if (::stat(file.c_str(), &after) == 0 &&
        FileIdentity{after.st_dev, after.st_ino, after.st_size, after.st_mtim, after.st_ctim} == identity) {
        std::lock_guard lock(mutex);
        if (cache.size() >= cacheLimit) cache.clear();
        cache[file.string()] = {identity, facts};
    }
    return facts;
}

bool hasCurrentSummary(const fs::path& dir, const json& record) {
    if (!pathExists(dir / "summary.md")) return false;
    auto stale = record.find("summary_stale");
    return !(stale != record.end() && stale->is_boolean() && stale->get<bool>());
}
}  // namespace

std::vector<fs::path> SessionInventory::sessionFolders(const fs::path& root) {
    std::vector<std::string> names;
    DIR* d = ::opendir(root.c_str());
    if (!d) return {};
    int dfd = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string meta = std::string(e->d_name) + "/meta.json";
        struct stat st {};
        if (::fstatat(dfd, meta.c_str(), &st, 0) == 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<fs::path> out;
    out.reserve(names.size());
    for (auto& name : names) out.push_back(root / name);
    return out;
}

namespace {
// The non-hidden names in `root`, newest (greatest) first. Whether each is a
// session folder is for the item to tell: one without a readable record
// gives no item.
std::vector<std::string> candidateNames(const fs::path& root) {
    std::vector<std::string> names;
    DIR* d = ::opendir(root.c_str());
    if (!d) return {};
    while (struct dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

// Items of a run of names, in their order. Folders are independent: large
// runs are read by a few workers, each filling its own slots.
template <class MakeItem>
std::vector<SessionInventory::Item> readFolders(const std::vector<std::string>& names, size_t from, size_t to,
                                                const MakeItem& makeItem) {
    size_t count = to - from;
    std::vector<std::optional<SessionInventory::Item>> slots(count);
    size_t workers = std::min<size_t>({8, std::max(1u, std::thread::hardware_concurrency()), count / 256 + 1});
    std::vector<std::future<void>> running;
    for (size_t w = 0; w < workers; ++w)
        running.push_back(platform::runAsync([&, w] {
            for (size_t i = w; i < count; i += workers) slots[i] = makeItem(names[from + i]);
        }));
    for (auto& worker : running) worker.get();
    std::vector<SessionInventory::Item> out;
    out.reserve(count);
    for (auto& slot : slots)
        if (slot) out.push_back(std::move(*slot));
    return out;
}
}  // namespace

std::vector<SessionInventory::Item> SessionInventory::scan(const fs::path& root, Detail detail) {
    const auto names = candidateNames(root);
    // The settings are read once per scan: a configuration file parsed again
    // for every one of thousands of folders would dominate the scan.
    PostProcessingPolicy policy = PostProcessingPolicy::configured();
    bool transcriptionEnabled = session_settings::transcriptionEnabled();
    auto enabled = [transcriptionEnabled] { return transcriptionEnabled; };
    return readFolders(names, 0, names.size(), [&](const std::string& name) {
        return makeItem(root / name, policy, enabled, detail, name);
    });
}

void SessionInventory::scan(const fs::path& root, const std::function<bool(std::vector<Item>&&)>& onBatch) {
    const auto names = candidateNames(root);
    PostProcessingPolicy policy = PostProcessingPolicy::configured();
    bool transcriptionEnabled = session_settings::transcriptionEnabled();
    auto enabled = [transcriptionEnabled] { return transcriptionEnabled; };
    auto make = [&](const std::string& name) { return makeItem(root / name, policy, enabled, Detail::full, name); };
    size_t batch = 100;
    for (size_t from = 0; from < names.size();) {
        size_t to = std::min(names.size(), from + batch);
        if (!onBatch(readFolders(names, from, to, make))) return;
        from = to;
        batch *= 4;
    }
}

std::optional<SessionInventory::Item> SessionInventory::item(const fs::path& dir, const PostProcessingPolicy& policy,
                                                             Reach reach) {
    return makeItem(dir, policy, [] { return session_settings::transcriptionEnabled(); }, Detail::full, std::nullopt,
                    reach);
}

std::optional<SessionInventory::Item> SessionInventory::makeItem(const fs::path& dir, const PostProcessingPolicy& policy,
                                                                 const std::function<bool()>& transcriptionEnabled,
                                                                 Detail detail, const std::optional<std::string>& name,
                                                                 Reach reach) {
    // Whether the folder's file `file` may be looked at; one that may not counts as missing.
    auto reachable = [&](const char* file) {
        return reach == Reach::anywhere || platform::liesInside(dir / file, dir);
    };
    auto record = reachable("meta.json") ? SessionState::record(dir) : std::nullopt;
    if (!record) return std::nullopt;
    const json& meta = *record;
    const json* calendar = objectMember(meta, "calendar");
    const json* import = objectMember(meta, "import");
    auto transcript =
        reachable(Transcript::jsonFileName) ? transcriptFacts(dir, detail == Detail::full) : std::nullopt;
    const bool namesReachable = reachable(SpeakerNameRecord::fileName);
    auto names = namesReachable ? SpeakerNameRecord::read(dir) : std::nullopt;
    bool requested = reachable("transcribe.requested") && pathExists(dir / "transcribe.requested");

    Item item;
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

    if (transcript) {
        item.namedSpeakers = NamedSpeakers{names ? names->namedCount() : 0, transcript->speakerCount};
        item.engine = transcript->engine;
    }

    item.title = stringMember(meta, "title");
    if (!item.title && calendar) item.title = stringMember(*calendar, "title");
    if (auto started = stringMember(meta, "started")) item.started = parseIsoDate(*started);
    auto duration = meta.find("duration_seconds");
    if (duration != meta.end() && duration->is_number_integer()) item.duration = duration->get<double>();
    item.trigger = stringMember(meta, "trigger");

    if (names || (namesReachable && pathExists(dir / SpeakerNameRecord::fileName)))
        item.speakers = Step::done();
    else if (!policy.names)
        item.speakers = Step::off();
    else
        item.speakers = statusStep(meta, "speakers_status", item.transcript);

    if (reachable("summary.md") && hasCurrentSummary(dir, meta))
        item.summary = Step::done();
    else if (!policy.summary)
        item.summary = Step::off();
    else
        item.summary = statusStep(meta, "summary_status", item.transcript);

    if (detail == Detail::full) {
        item.sizeBytes = folderSize(dir);
        item.hasAudio = hasAudioFiles(dir, meta);
        if (item.transcript.kind != Step::Kind::done && item.transcript.kind != Step::Kind::off)
            item.transcriptTrouble = TranscriptionTrouble::read(dir);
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
    std::string out = started ? stamp(*started) : name;
    if (duration) out += " " + std::to_string(int64_t(*duration / 60)) + "m";
    if (title) out += " " + *title;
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
