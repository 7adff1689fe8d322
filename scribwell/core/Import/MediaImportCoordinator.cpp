#include "scribwell/core/Import/MediaImportCoordinator.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/crypto/Sha256.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Durable.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/OpenForWriting.h"
#include "platform/fs/Rename.h"
#include "platform/text/MadeName.h"
#include "scribwell/core/Import/NormalizationError.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* stagingPrefix = ".import-";

std::string stamp(MediaImportCoordinator::Time time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d-%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    return text;
}

// Why the file `name`, of type `type`, is not imported: it is no regular
// file but a folder, device, pipe or socket.
std::string notAFile(const std::string& name, fs::file_type type) {
    if (type == fs::file_type::directory)
        return localised(name + " is a folder: choose the audio or video files inside it",
                         name + " — это папка: выберите аудио- или видеофайлы в ней");
    const bool device = type == fs::file_type::character || type == fs::file_type::block;
    const bool pipe = type == fs::file_type::fifo;
    return localised(name + " is " + (device ? "a device" : pipe ? "a named pipe" : "a socket") +
                         ", not an audio or video file",
                     name + " — " + (device ? "устройство" : pipe ? "именованный канал" : "сокет") +
                         ", а не аудио- или видеофайл");
}

// A file whose disk holds far less than its size says is mostly holes that
// were never written: a copy or download that made the file at its full
// size and has not filled it in yet, or no recording at all. It is refused
// before anything reads it, since the probe and the digest would read every
// hole (a minute and more for a hundred gigabytes). A file no larger than
// what the probe reads anyway is never refused this way.
constexpr uint64_t holesCheckedFrom = uint64_t(128) << 20;
// The least share of a larger file that must hold data: one eighth.
constexpr uint64_t heldShareDivisor = 8;

void refuseAFileOfHoles(const fs::path& file, const std::string& name) {
    const platform::OpenFile source = platform::openRegularFile(file, SIZE_MAX);
    // What can't be opened here is left to the probe, which says why.
    if (!source || source.size() <= holesCheckedFrom) return;
    const auto held = source.dataBytes();
    if (!held || *held >= source.size() / heldShareDivisor) return;
    const std::string percent =
        std::to_string(static_cast<long long>(std::ceil(100.0 * static_cast<double>(*held) / static_cast<double>(source.size()))));
    throw std::runtime_error(localised(
        name + " holds data in only " + percent + "% of its size: it is still being copied or downloaded, or it is no recording",
        name + " содержит данные лишь в " + percent + "% своего размера: файл ещё копируется или скачивается либо это не запись"));
}

// A file another program is still writing: the copy or download that fills
// it holds it open, or it changed while it was read.
std::string stillWritten(const std::string& name) {
    return localised(name + " is still being written by another program: it is imported once it is whole",
                     name + " ещё записывается другой программой: он будет импортирован, когда запишется целиком");
}

void refuseAFileBeingWritten(const fs::path& file, const std::string& name) {
    if (platform::heldOpenForWriting(file) == true) throw std::runtime_error(stillWritten(name));
}

// What changes while a file is written, whatever its size: its size and
// its modification time.
struct FileFacts {
    int64_t bytes = -1;
    int64_t modifiedNs = -1;
    bool operator==(const FileFacts&) const = default;
};

FileFacts factsOf(const fs::path& file) {
    const platform::FileStatus status = platform::statusOf(file);
    if (!status) return {};
    return {static_cast<int64_t>(status.size),
            std::chrono::duration_cast<std::chrono::nanoseconds>(status.modified.time_since_epoch()).count()};
}

// The refusal of a file that ended a process reading it before.
struct EndedAReader : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Refuses a source that exists and is no regular file before anything opens
// it: reading a pipe or a device could wait for ever or never end. A file
// that can't be looked at is left to the probe, which names why.
void refuseAnythingButAFile(const fs::path& source) {
    const auto status = platform::statusOf(source);
    if (status && !status.isRegularFile()) throw std::runtime_error(notAFile(source.filename().string(), status.type));
}

}  // namespace

struct MediaImportCoordinator::Outcome {
    enum class Kind { imported, duplicate };
    Kind kind;
    fs::path folder;
    std::optional<Damage> damage{};
};

MediaImportCoordinator::MediaImportCoordinator(const fs::path& root, std::shared_ptr<MediaNormalizing> normalizer, Now now,
                                               const fs::path& reading)
    : normalizer_(std::move(normalizer)),
      now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })),
      reading_(reading.empty() ? FilesBeingRead::defaultFolder() : reading) {
    std::error_code ec;
    fs::path absolute = fs::absolute(root, ec);
    root_ = fs::weakly_canonical(ec ? root : absolute, ec);
    if (ec) root_ = (ec ? root : absolute).lexically_normal();
    removeStaleStaging(root_);
}

namespace {
// Whether `name` is one an import gives its staging folder: the prefix and
// an id as newUuidText writes it (upper-case hexadecimal in groups of
// 8-4-4-4-12).
bool isStagingName(std::string_view name) {
    const std::string_view prefix = stagingPrefix;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 36) return false;
    const std::string_view id = name.substr(prefix.size());
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Whether a staging folder holds nothing but what an import puts there: the
// audio, the record and the record's unfinished writes, each a regular file.
bool holdsOnlyStaging(const platform::OpenFolder& staging) {
    if (staging.listingError() != 0) return false;
    for (const auto& entry : staging.entries()) {
        const bool known = entry.name == "source.m4a" || entry.name == "meta.json" ||
                           platform::isTemporaryOf(entry.name, "meta.json");
        if (!known || !staging.statusOf(entry.name).isRegularFile()) return false;
    }
    return true;
}
}  // namespace

void MediaImportCoordinator::removeStaleStaging(const fs::path& folder) {
    // Only staging folders an import made and left behind go: a folder under
    // such a name itself (no link), holding only what an import writes.
    // Anything else whose name begins the same way is the user's.
    const platform::OpenFolder root(folder);
    for (const auto& entry : root.entries()) {
        if (entry.isFile() || !isStagingName(entry.name)) continue;
        const auto staging = platform::OpenFolder::entryOf(root, entry.name);
        if (!staging || !holdsOnlyStaging(staging)) continue;
        for (const auto& file : staging.entries()) staging.remove(file.name);
        root.removeFolder(entry.name);
    }
}

std::string MediaImportCoordinator::safeFolderPart(const std::string& title, size_t maxBytes) {
    // A file named on another system may carry bytes that are no UTF-8 text:
    // each such sequence becomes U+FFFD, so the folder's name is text that
    // every reader of the library (the windows, MCP) can name. Its control
    // characters, escape sequences and what hides text name nothing.
    platform::MadeName::Options options;
    options.separators = U":";
    options.characters = 80;
    return platform::MadeName::part(title, maxBytes, options);
}

void MediaImportCoordinator::cancel() {
    std::lock_guard lock(stateMutex_);
    cancellationRequested_ = true;
    active_.request_stop();
}

bool MediaImportCoordinator::cancellationRequested() const {
    std::lock_guard lock(stateMutex_);
    return cancellationRequested_ || callerStop_.stop_requested();
}

void MediaImportCoordinator::checkCancellation() const {
    if (cancellationRequested()) throw platform::CancelledError();
}

MediaImportCoordinator::Result MediaImportCoordinator::importFiles(const std::vector<ImportRequest>& requests,
                                                                   const Progress& progress, std::stop_token stop) {
    std::lock_guard run(runMutex_);
    {
        std::lock_guard lock(stateMutex_);
        cancellationRequested_ = false;
        active_ = std::stop_source();
        callerStop_ = stop;
    }
    // The caller's cancellation reaches hashing and conversion too.
    std::stop_callback forward(stop, [this] {
        std::lock_guard lock(stateMutex_);
        active_.request_stop();
    });
    std::error_code ec;
    platform::createDirectories(root_, platform::privateFolderMode, ec);

    Result result;
    const int total = static_cast<int>(requests.size());
    for (int i = 0; i < total; ++i) {
        if (cancellationRequested()) {
            result.cancelled = true;
            break;
        }
        const ImportRequest& request = requests[static_cast<size_t>(i)];
        try {
            Outcome outcome = importOne(request, i + 1, total, progress);
            if (outcome.kind == Outcome::Kind::imported)
                result.imported.push_back({request.source, outcome.folder, outcome.damage});
            else
                result.duplicates.push_back({request.source, outcome.folder});
        } catch (const platform::CancelledError&) {
            result.cancelled = true;
            break;
        } catch (const EndedAReader& e) {
            result.failures.push_back({request.source, e.what(), false});
        } catch (const std::exception& e) {
            result.failures.push_back({request.source, e.what()});
        } catch (...) {
            result.failures.push_back({request.source, "unknown error"});
        }
    }
    std::lock_guard lock(stateMutex_);
    callerStop_ = {};
    return result;
}

MediaImportCoordinator::Outcome MediaImportCoordinator::importOne(const ImportRequest& request, int index, int total,
                                                                  const Progress& progress) {
    const fs::path& source = request.source;
    auto report = [&](Update::Stage stage, std::optional<double> fraction) {
        if (progress) progress(Update{source, index, total, stage, fraction, request.origin});
    };
    report(Update::Stage::checking, std::nullopt);
    refuseAnythingButAFile(source);
    // A file the user picked is read where its links lead, as any program
    // opens what it is given; the media layer then opens it beneath the
    // folder it is really in. An inbox's files are taken only as they stand.
    fs::path opened = source;
    if (request.origin == "manual") {
        std::error_code ec;
        if (fs::path real = fs::canonical(source, ec); !ec) opened = std::move(real);
    }

    refuseAFileOfHoles(opened, source.filename().string());
    refuseAFileBeingWritten(opened, source.filename().string());
    if (reading_.endedAReader(opened)) throw EndedAReader(FilesBeingRead::refusal(source.filename().string()));
    // From the first look into it until the meeting is in place, the file
    // is marked as being read: should it end the process, it is known at
    // the next start and not read again.
    const FilesBeingRead::Mark mark = reading_.mark(opened);
    const FileFacts before = factsOf(opened);
    const MediaNormalizing::Probe probe = normalizer_->probe(opened);
    checkCancellation();

    std::stop_token stop;
    {
        std::lock_guard lock(stateMutex_);
        stop = active_.get_token();
    }
    const std::string digest = sha256(opened, stop);
    checkCancellation();

    if (auto existing = existingSession(digest, probe.bytes)) return {Outcome::Kind::duplicate, *existing};

    const std::string stagingName = stagingPrefix + newUuidText();
    const platform::OpenFolder root(root_);
    if (int err = root.makeFolder(stagingName, platform::privateFolderMode))
        throw std::runtime_error("can't create a folder in " + root_.string() + ": " + std::strerror(err));
    // The folder made is held open: its audio, its record, its move into
    // place and its removal go through it, never through whatever comes to
    // stand under its name meanwhile.
    const auto staged = platform::OpenFolder::entryOf(root, stagingName);
    if (!staged)
        throw std::runtime_error("can't open a folder in " + root_.string() + ": " + std::strerror(staged.errorNumber()));
    bool moved = false;
    struct Cleanup {
        const platform::OpenFolder& root;
        const platform::OpenFolder& staged;
        const std::string& name;
        const bool& moved;
        ~Cleanup() {
            if (moved) return;
            for (const auto& entry : staged.entriesNow()) staged.removeTree(entry.name);
            if (root.isEntryFor(name, staged)) root.removeFolder(name);  // only while empty
        }
    } cleanup{root, staged, stagingName, moved};

    const MediaNormalizing::Normalized written = normalizer_->normalize(
        opened, staged.reachedThrough() / "source.m4a", [&](double fraction) { report(Update::Stage::normalizing, fraction); },
        stop);
    checkCancellation();
    // The audio is on the disk before the meeting that holds it is put in
    // place, and so before the original leaves an inbox.
    staged.makeDurable("source.m4a");
    // What was read is the file as it stands, not one half written.
    if (factsOf(opened) != before) throw std::runtime_error(stillWritten(source.filename().string()));
    std::optional<Damage> damage;
    if (written.declaredDuration) damage = Damage{written.duration, *written.declaredDuration};

    // The record.
    // The title as every copy shows it, kept whole: one line of text (a tab
    // or a line break is a blank), with what hides text left out; the
    // folder's name is made of this same title.
    const std::string title = Transcript::oneLine(request.title ? *request.title : source.stem().string());
    const Time now = now_();
    const Time start = request.started ? *request.started : now;
    // The audio the session holds, which falls short of the probe's
    // declared length when the file was cut off.
    const double rounded = std::max(1.0, std::ceil(written.duration));
    if (!(rounded < 9.2e18)) throw std::runtime_error(source.filename().string() + " is too long to import");
    const auto seconds = static_cast<int64_t>(rounded);
    const Time end = request.started ? start + std::chrono::seconds(seconds) : now;

    json importRecord = {{"original_filename", source.filename().string()},
                         {"source_bytes", probe.bytes},
                         {"sha256", digest}};
    if (request.origin != "manual") importRecord["origin"] = request.origin;
    if (request.originId) importRecord["origin_id"] = *request.originId;
    if (request.startedSource) importRecord["started_source"] = *request.startedSource;
    json meta = {{"title", title},
                 {"started", isoDateText(start)},
                 {"ended", isoDateText(end)},
                 {"duration_seconds", seconds},
                 {"trigger", "import"},
                 {"stop_reason", "import"},
                 {"files", {{"source", "source.m4a"}}},
                 {"start_offset_ms", {{"source", 0}}},
                 {"compressed", true},
                 {"import", importRecord}};
    if (request.app) meta["app"] = *request.app;
    if (!request.attendees.empty()) {
        json attendees = json::array();
        for (const auto& person : request.attendees) attendees.push_back(Transcript::oneLine(person));
        meta["calendar"] = {{"attendees", attendees}};
    }
    staged.writeAtomically("meta.json", platform::jsonText(meta));
    checkCancellation();

    fs::path destination = moveIntoPlace(root, staged, stagingName, title, start);
    moved = true;
    // The meeting's name in the recordings folder too. Should that fail, the
    // import is reported failed: a retry finds the meeting as a duplicate.
    platform::makeDurable(destination);
    return {Outcome::Kind::imported, destination, damage};
}

fs::path MediaImportCoordinator::moveIntoPlace(const platform::OpenFolder& root, const platform::OpenFolder& staged,
                                               const std::string& stagingName, const std::string& title, Time start) const {
    const std::string prefix = stamp(start);
    const std::string part = safeFolderPart(title, platform::MadeName::room - prefix.size() - 1);
    const std::string name = part.empty() ? prefix + " Import" : prefix + " " + part;
    // Only the folder the import made and filled is moved.
    if (!root.isEntryFor(stagingName, staged))
        throw std::runtime_error("the import's folder in " + root_.string() + " was replaced while it was being filled");
    // Each candidate is taken only if nothing is there at the moment of the
    // rename, so a folder that appears meanwhile is never replaced.
    for (long n = 1; n < 1000000; ++n) {
        const std::string candidate = n == 1 ? name : name + "-" + std::to_string(n);
        const int err = root.rename(stagingName, candidate, false);
        if (err == 0) return root_ / candidate;
        if (err != EEXIST && err != ENOTEMPTY)
            throw std::runtime_error("can't move the import into " + root_.string() + ": " + std::strerror(err));
    }
    throw std::runtime_error("no free folder name for " + name);
}

std::optional<fs::path> MediaImportCoordinator::existingSession(const std::string& digest, int64_t bytes) const {
    // Only meetings of ours count (OurMeeting): each record is read from
    // beneath its own folder; a link, an odd file in place of the record or
    // a record of another's is no meeting.
    const platform::OpenFolder root(root_);
    for (const auto& entry : root.entries()) {
        if (entry.isFile()) continue;
        auto read = OurMeeting::open(root, entry.name).read("meta.json");
        if (!read) continue;
        auto meta = std::optional(platform::parseJson(*read.bytes));
        if (!OurMeeting::isRecord(*meta)) continue;
        auto record = meta->find("import");
        if (record == meta->end() || !record->is_object()) continue;
        auto sha = record->find("sha256");
        auto size = record->find("source_bytes");
        if (sha == record->end() || !sha->is_string() || sha->get<std::string>() != digest) continue;
        if (size == record->end() || !size->is_number()) continue;
        int64_t stored = size->is_number_float() ? static_cast<int64_t>(size->get<double>()) : size->get<int64_t>();
        if (stored == bytes) return root_ / entry.name;
    }
    return std::nullopt;
}

std::string MediaImportCoordinator::sha256(const fs::path& file, const std::stop_token& stop) {
    platform::throwIfCancelled(stop);
    // Looked at before it is opened, and opened without waiting, so a pipe
    // put in the file's place since can't hold the import.
    platform::OpenFile source = platform::openRegularFile(file, SIZE_MAX);
    if (!source) {
        if (const auto status = platform::statusOf(file); status && !status.isRegularFile())
            throw std::runtime_error(notAFile(file.filename().string(), status.type));
        throw std::runtime_error("can't read " + file.filename().string() + ": " + source.reason());
    }
    platform::Sha256 hash;
    std::vector<char> chunk(1 << 20);
    while (true) {
        ssize_t got = source.readSome(chunk.data(), chunk.size());
        if (got < 0) throw std::runtime_error("can't read " + file.filename().string() + ": " + std::strerror(errno));
        platform::throwIfCancelled(stop);
        if (got == 0) break;
        hash.update(chunk.data(), static_cast<size_t>(got));
    }
    return hash.finishHex();
}

}  // namespace scribwell
