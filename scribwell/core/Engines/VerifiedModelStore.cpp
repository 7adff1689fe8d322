/*
 * Keeps one model file in a folder, judges what lies there and fetches the file when it is absent.
 * download asks installedModel first and otherwise runs downloadUnderLock through SharedDownloads,
 * so callers in this process share one transfer while a lock file keeps other processes waiting.
 * The bytes go to a partial file, which install checks and renames over the model. Small files
 * beside the model carry what is known between runs: a digest learned from the server, a record of
 * the file last accepted, and a note of refusals. state relies on that record and hashes nothing.
 */
#include "scribwell/core/Engines/VerifiedModelStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "Brookvoice/Hub/LocalMirror.h"
#include "platform/crypto/Sha256.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/FileLock.h"
#include "platform/fs/MoveAside.h"
#include "platform/fs/OpenForWriting.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/StandardError.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Engines/ModelFileExtent.h"
#include "scribwell/core/Engines/SharedDownloads.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
// What a refused model file is renamed to: its name and this.
constexpr const char* rejectedMark = ".rejected";

// Digests are compared as text, so configured and stored ones pass through here first. The lambda
// takes unsigned char because std::tolower is undefined for a negative char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A SHA-256 is 32 bytes, so its hexadecimal text has 64 digits. Either letter case passes; callers
// lower it afterwards.
bool isHexDigest(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// For files that merely have to be gone: a failure, or a file that was never there, is ignored.
void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// An amount of bytes as a person reads it: "300 kB", "1.6 GB".
std::string byteAmount(int64_t bytes) {
    static constexpr const char* units[] = {"bytes", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // Steps are of 1000, not 1024: 1600000000 is divided three times and prints as "1.6 GB". The
    // second condition stops at the last unit, so larger amounts stay in TB.
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    // One decimal is shown below ten of a unit, none from ten on; plain bytes are whole numbers,
    // so they get none either.
    if (unit == 0 || value >= 10)
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// How long ago, roughly: "3 minutes", "5 hours", "30 days".
std::string ageText(std::chrono::nanoseconds age) {
    using namespace std::chrono;
    const auto count = [](int64_t n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    // The casts cut fractions off. Twenty seconds would count as 0 minutes and is raised to "1
    // minute"; 90 minutes stay "90 minutes", since hours begin at two; 50 hours give 50 / 24 = "2
    // days".
    if (age < hours(2)) return count(std::max<int64_t>(1, duration_cast<minutes>(age).count()), "minute");
    if (age < hours(48)) return count(duration_cast<hours>(age).count(), "hour");
    return count(duration_cast<hours>(age).count() / 24, "day");
}

// How many refusals the note keeps.
constexpr size_t keptRefusals = 32;

// These words are stored in the refusals note, and refusals() compares with "changed" when it
// reads them back, so the two must be altered together.
const char* reasonName(VerifiedModelStore::Refusal::Reason reason) {
    return reason == VerifiedModelStore::Refusal::Reason::changed ? "changed" : "did_not_load";
}

// Rethrows to get at the message. The pointer must not be null, as rethrowing a null one is
// undefined; the callers here pass std::current_exception() from inside a handler.
std::string reasonOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown failure";
}

// The digest a model hub publishes for a large file: its ETag (or linked
// ETag) is the file's SHA-256.
std::optional<std::string> publishedDigest(const platform::HttpHeaders& headers) {
    // The outer loop is over the names, so a usable linked ETag wins wherever it stands among the
    // headers. The names are compared exactly and are in lower case here.
    for (const char* name : {"x-linked-etag", "etag"}) {
        for (const auto& [n, v] : headers) {
            if (n != name) continue;
            std::string value = v;
            // A weak tag such as W/"ab12…" loses its prefix and then its quotes. What is left
            // counts only if it has the form of a SHA-256; other tags are passed over and the
            // search goes on.
            if (value.rfind("W/", 0) == 0) value = value.substr(2);
            value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
            if (isHexDigest(value)) return lower(value);
        }
    }
    return std::nullopt;
}
}  // namespace

// Size and modification time together serve as a cheap fingerprint of a file. Anything but a
// readable regular file gives nullopt; a symbolic link is followed to its target.
std::optional<VerifiedModelStore::FileFacts> VerifiedModelStore::factsOf(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(file, ec))) return std::nullopt;
    const auto bytes = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    // The file clock's epoch is left to the implementation, so the time is converted to the system
    // clock before it is stored in a record and compared in a later run.
    const auto since = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    return FileFacts{static_cast<int64_t>(bytes), std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()};
}

// The status is kept apart from the text because downloadUnderLock looks at it: 416 makes it drop
// the partial file.
VerifiedModelStore::Error VerifiedModelStore::Error::badHTTPStatus(int status) {
    return Error(Kind::badHTTPStatus, "model download returned HTTP " + std::to_string(status), status);
}
VerifiedModelStore::Error VerifiedModelStore::Error::invalidSize(int64_t expected, int64_t actual) {
    return Error(Kind::invalidSize,
                 "model file is " + std::to_string(actual) + " bytes; expected " + std::to_string(expected), 0, expected,
                 actual);
}
VerifiedModelStore::Error VerifiedModelStore::Error::invalidSHA256() {
    return Error(Kind::invalidSHA256, "model file's SHA-256 does not match its manifest");
}
VerifiedModelStore::Error VerifiedModelStore::Error::missingDownloadedFile() {
    return Error(Kind::missingDownloadedFile, "model download produced no file");
}
VerifiedModelStore::Error VerifiedModelStore::Error::unknownSHA256() {
    return Error(Kind::unknownSHA256, "model file's SHA-256 is not known, so the file can't be verified");
}
// movedTo is empty when the file could not be renamed; the message then says so instead of naming
// the new place.
VerifiedModelStore::Error VerifiedModelStore::Error::unusableModel(const std::string& fileName, const std::string& reason,
                                                                   const std::optional<fs::path>& movedTo) {
    return Error(Kind::unusableModel,
                 "the model file " + fileName + " is not a usable model (" + reason + ")" +
                     (movedTo ? ", so it was moved to " + movedTo->string() : std::string(" and could not be moved aside")),
                 0, 0, 0, movedTo);
}
VerifiedModelStore::Error VerifiedModelStore::Error::changedModel(const std::string& fileName,
                                                                  const std::optional<fs::path>& movedTo) {
    return Error(Kind::changedModel,
                 "the model file " + fileName + " is not the one checked before (its SHA-256 differs)" +
                     (movedTo ? ", so it was moved to " + movedTo->string() : std::string(" and could not be moved aside")),
                 0, 0, 0, movedTo);
}
VerifiedModelStore::Error VerifiedModelStore::Error::unusableDownload(const std::string& fileName,
                                                                      const std::string& reason) {
    return Error(Kind::unusableDownload, "the mirror's copy of " + fileName + " is not a usable model (" + reason + ")");
}

VerifiedModelStore::VerifiedModelStore(fs::path directory, Manifest manifest, Downloader downloader, DigestLookup lookup)
    : directory_(std::move(directory)),
      manifest_(std::move(manifest)),
      downloader_(std::move(downloader)),
      lookup_(std::move(lookup)) {
    // The built-in lookup is filled in only together with the built-in downloader. A caller that
    // brings its own downloader and no lookup leaves lookup_ empty, and learnDigest then does
    // nothing.
    if (!downloader_) {
        downloader_ = &VerifiedModelStore::httpDownload;
        if (!lookup_) lookup_ = &VerifiedModelStore::httpPublishedSHA256;
    }
}

// The suffix is appended to the whole name, so "model.bin" gives "model.bin.partial". These files
// share the model's folder, which lets install put the partial file in place with a plain rename.
fs::path VerifiedModelStore::partialFile() const { return fs::path(modelFile().string() + ".partial"); }
fs::path VerifiedModelStore::lockFile() const { return fs::path(modelFile().string() + ".lock"); }
fs::path VerifiedModelStore::digestFile() const { return fs::path(modelFile().string() + ".sha256"); }
fs::path VerifiedModelStore::recordFile() const { return fs::path(modelFile().string() + ".checked"); }
fs::path VerifiedModelStore::rejectedFile() const { return fs::path(modelFile().string() + rejectedMark); }

fs::path VerifiedModelStore::refusalsFile() const { return fs::path(modelFile().string() + ".refused"); }

// An absent file counts as 0 bytes, which httpDownload takes as "start from the beginning".
int64_t VerifiedModelStore::size(const fs::path& file) {
    const auto facts = factsOf(file);
    return facts ? facts->bytes : 0;
}

// Only the text before the first space or line end is read, so a line with a file name after the
// digest is accepted too. A malformed digest counts as none, and learnDigest may then ask for a
// new one.
std::optional<std::string> VerifiedModelStore::recordedDigest() const {
    if (auto recorded = platform::readFile(digestFile())) {
        std::string digest = lower(std::string(recorded->substr(0, recorded->find_first_of(" \r\n"))));
        if (isHexDigest(digest)) return digest;
    }
    return std::nullopt;
}

// A configured digest takes precedence over one learned from the server. With neither, it throws
// unknownSHA256, the one Error after which install keeps the partial file.
std::string VerifiedModelStore::expectedDigest() const {
    if (!manifest_.sha256.empty()) return lower(manifest_.sha256);
    if (auto recorded = recordedDigest()) return *recorded;
    throw Error::unknownSHA256();
}

// An absent, damaged or incomplete record is treated alike, as no record, and the model is then
// judged by the other means in installedModel.
std::optional<VerifiedModelStore::Record> VerifiedModelStore::readRecord() const {
    auto text = platform::readFile(recordFile());
    if (!text) return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(*text);
        Record record;
        record.sha256 = lower(json.at("sha256").get<std::string>());
        record.bytes = json.at("bytes").get<int64_t>();
        record.modified = json.at("modified").get<int64_t>();
        // A record without a "source" counts as a download.
        record.supplied = json.value("source", std::string()) == "supplied";
        if (!isHexDigest(record.sha256)) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Ties the digest to the size and time the model file has now, so that state can recognise the
// file without hashing it. It therefore has to run after the file is in its final place.
void VerifiedModelStore::writeRecord(const std::string& digest, bool supplied) const {
    const auto facts = factsOf(modelFile());
    if (!facts) return;
    // An identical record is left alone, which spares a write each time an unchanged model is
    // judged.
    if (auto old = readRecord(); old && old->sha256 == digest && old->bytes == facts->bytes &&
                                 old->modified == facts->modified && old->supplied == supplied)
        return;
    const nlohmann::json record{{"bytes", facts->bytes},
                                {"modified", facts->modified},
                                {"sha256", digest},
                                {"source", supplied ? "supplied" : "download"}};
    platform::writeFileAtomically(recordFile(), record.dump(2) + "\n", {.newFileMode = 0644});
}

// Returns the noted refusals newest first. Entries are added one by one, so when a later one is
// malformed those before it are still returned.
std::vector<VerifiedModelStore::Refusal> VerifiedModelStore::refusals() const {
    std::vector<Refusal> found;
    auto text = platform::readFile(refusalsFile());
    if (!text) return found;
    try {
        const auto json = nlohmann::json::parse(*text);
        for (const auto& entry : json.at("refusals")) {
            Refusal refusal;
            refusal.reason = entry.value("reason", std::string()) == "changed" ? Refusal::Reason::changed
                                                                              : Refusal::Reason::didNotLoad;
            // Only a name beside the model: the note never sends a view elsewhere.
            const fs::path name = fs::path(entry.at("file").get<std::string>()).filename();
            if (name.empty() || name == "." || name == "..") continue;
            refusal.file = directory_ / name;
            refusal.detail = entry.value("detail", std::string());
            refusal.sha256 = lower(entry.value("sha256", std::string()));
            refusal.bytes = entry.value("bytes", int64_t(0));
            refusal.modified = entry.value("modified", int64_t(0));
            refusal.at = entry.value("at", int64_t(0));
            refusal.again = entry.value("again", false);
            found.push_back(std::move(refusal));
        }
    } catch (const std::exception&) {
        // A note that can't be read tells nothing; the files stay where they are.
    }
    // The times are whole seconds, so two refusals can be equal. noteRefusal puts the newest at
    // the front, and the stable sort keeps it there.
    std::stable_sort(found.begin(), found.end(), [](const Refusal& a, const Refusal& b) { return a.at > b.at; });
    return found;
}

// Finds the newest refusal whose file still exists; entries whose file was deleted or renamed are
// skipped.
std::optional<VerifiedModelStore::Refusal> VerifiedModelStore::setAsideFile() const {
    for (const auto& refusal : refusals())
        if (factsOf(refusal.file)) return refusal;
    return std::nullopt;
}

// Tells whether the present model is a refused file that was renamed back. A rename keeps size and
// modification time, so both must match a noted refusal, and nothing may be left under the name it
// was set aside to.
std::optional<VerifiedModelStore::Refusal> VerifiedModelStore::movedBack() const {
    const auto facts = factsOf(modelFile());
    if (!facts) return std::nullopt;
    for (const auto& refusal : refusals())
        if (refusal.bytes == facts->bytes && refusal.modified == facts->modified && !platform::entryExists(refusal.file))
            return refusal;
    return std::nullopt;
}

void VerifiedModelStore::noteRefusal(Refusal refusal) const {
    auto kept = refusals();
    // Marks a file whose very content was refused before, whatever it was called then. An empty
    // digest matches nothing, or two refusals without a digest would pass for the same file.
    refusal.again = std::any_of(kept.begin(), kept.end(),
                                [&](const Refusal& r) { return !refusal.sha256.empty() && r.sha256 == refusal.sha256; });
    kept.insert(kept.begin(), std::move(refusal));
    // The list is newest first, so cutting its end drops the oldest: with 32 kept, a 33rd refusal
    // pushes out the last entry.
    if (kept.size() > keptRefusals) kept.resize(keptRefusals);
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& r : kept) {
        nlohmann::json entry{{"again", r.again},       {"at", r.at},           {"bytes", r.bytes},
                             {"file", r.file.filename().string()}, {"modified", r.modified},
                             {"reason", reasonName(r.reason)},     {"sha256", r.sha256}};
        if (!r.detail.empty()) entry["detail"] = r.detail;
        entries.push_back(std::move(entry));
    }
    try {
        platform::writeFileAtomically(refusalsFile(), nlohmann::json{{"refusals", entries}}.dump(2) + "\n",
                                      {.newFileMode = 0644});
    } catch (const std::exception& e) {
        // The file is set aside all the same, and the error names where.
        const std::string line = "warning: couldn't note the refusal of " + manifest_.fileName + ": " + e.what() + "\n";
        platform::writeStandardError(line);
    }
}

// Moves the model out of the way, notes why, and returns its new path. When the move fails it
// returns nullopt and notes nothing.
std::optional<fs::path> VerifiedModelStore::setAside(Refusal::Reason reason, const std::string& detail,
                                                     const std::string& digest) const {
    // Read before the move, because afterwards modelFile() no longer names this file. movedBack
    // later compares these values.
    const auto facts = factsOf(modelFile());
    // A record left behind would be held against the next file put here, and a different model
    // would be refused as changed.
    removeQuietly(recordFile());
    // A file set aside earlier is never replaced: each refusal takes a name
    // of its own ("….rejected", "….rejected-2", …).
    const auto moved = platform::moveAside(platform::OpenFolder(modelFile().parent_path()),
                                           modelFile().filename().string(), {.mark = rejectedMark});
    if (!moved) return std::nullopt;
    const fs::path target = modelFile().parent_path() / moved.name;
    Refusal refusal;
    refusal.reason = reason;
    refusal.file = target;
    refusal.detail = detail;
    refusal.sha256 = digest;
    if (facts) {
        refusal.bytes = facts->bytes;
        refusal.modified = facts->modified;
    }
    // This time is in seconds, while modified is in nanoseconds; the two can't be compared
    // directly.
    refusal.at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    noteRefusal(std::move(refusal));
    return target;
}

// A quick answer for display or planning, from file facts and the record alone. A file whose time
// changed is reported as unchecked, even with the same content, until installedModel hashes it and
// writes a fresh record.
VerifiedModelStore::State VerifiedModelStore::state() const {
    const auto facts = factsOf(modelFile());
    if (!facts) return {};
    State state{State::Kind::unchecked, facts->bytes, false};
    const auto record = readRecord();
    if (!record || record->bytes != facts->bytes || record->modified != facts->modified) return state;
    // The record may have been made under another configuration; a digest configured since then
    // overrules it.
    if (!manifest_.sha256.empty() && lower(manifest_.sha256) != record->sha256) return state;
    state.kind = State::Kind::ready;
    state.supplied = record->supplied;
    return state;
}

// Stores the server's digest before the transfer, so a partial file that is already complete can
// be judged without fetching again. Nothing is asked when a digest is configured or already
// stored. An exception from the lookup ends the download attempt, as downloadUnderLock doesn't
// catch it.
void VerifiedModelStore::learnDigest(std::stop_token stop) const {
    if (!manifest_.sha256.empty() || !lookup_ || recordedDigest()) return;
    if (auto published = lookup_(manifest_.downloadURL, stop); published && isHexDigest(*published))
        platform::writeFileAtomically(digestFile(), lower(*published) + "\n");
}

// Hashes the file piece by piece, so even a model of several gigabytes needs one buffer of 1 MiB.
// Cancellation is looked at after each piece, and read errors are thrown with their errno.
std::string VerifiedModelStore::sha256(const fs::path& file, std::stop_token stop) {
    auto opened = platform::openRegularFile(file, SIZE_MAX);
    if (!opened)
        throw std::system_error(opened.errorNumber() ? opened.errorNumber() : ENOENT, std::generic_category(),
                                "couldn't read " + file.filename().string());
    platform::throwIfCancelled(stop);
    platform::Sha256 digest;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const auto n = opened.readSome(buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before any data came; the same read is simply
            // repeated.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "couldn't read " + file.filename().string());
        }
        if (n == 0) break;
        digest.update(buffer.data(), static_cast<size_t>(n));
        platform::throwIfCancelled(stop);
    }
    return digest.finishHex();
}

// The tests run from cheap to dear. A file of 900 bytes where 1000 are expected fails at once, and
// an unknown digest throws before gigabytes are hashed for nothing.
std::string VerifiedModelStore::verify(const fs::path& file, std::stop_token stop) const {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    if (ec) throw std::system_error(ec, "couldn't read " + file.filename().string());
    int64_t actual = static_cast<int64_t>(bytes);
    if (actual != manifest_.expectedBytes) throw Error::invalidSize(manifest_.expectedBytes, actual);
    std::string expected = expectedDigest();
    std::string digest = sha256(file, stop);
    if (digest != expected) throw Error::invalidSHA256();
    return digest;
}

// Judges the file in place. nullopt means there is none and a download may go ahead; an exception
// means there is one that can't be used now, and download passes that on instead of fetching. The
// tests come in a fixed order: still arriving, configured digest, record, learned digest, then
// check_. The first source that has a say decides.
std::optional<fs::path> VerifiedModelStore::installedModel(std::stop_token stop) const {
    const fs::path file = modelFile();
    const auto before = factsOf(file);
    if (!before) {
        // A record outlives no model: a file put here later is judged afresh.
        std::error_code ec;
        // factsOf also gives nothing for a folder under this name; the record is dropped only when
        // nothing is found there.
        if (!fs::exists(file, ec)) removeQuietly(recordFile());
        return std::nullopt;
    }
    // A file still being written (a copy that stalled halfway) is not judged
    // and stays where it is: nothing is known against it yet.
    const auto stillWritten = [&] {
        return CheckUnavailable("the model file " + manifest_.fileName +
                                " is still being written; it is checked once it is whole");
    };
    if (platform::heldOpenForWriting(file) == true) throw stillWritten();
    // Nor is one closed between two sittings (a download resumed later, a
    // copy in two halves): its own records tell that more is to come.
    if (const auto extent = ModelFileExtent::of(file); extent.kind == ModelFileExtent::Kind::arriving) {
        // One that nobody writes to (see above) and that has not changed for
        // a while will not become whole by itself: it is incomplete, and the
        // user is told what to do. It stays where it is, and is judged anew
        // once it changes.
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(before->modified)));
        const auto since = std::chrono::system_clock::now() - modified;
        // With settledAfter_ at ten minutes, a file changed four minutes ago goes on to the
        // message below, one changed twelve minutes ago gets this one. A time in the future gives
        // a negative span and counts as recent.
        if (since >= settledAfter_)
            throw CutShort("the model file " + manifest_.fileName + " is incomplete: it holds " +
                               byteAmount(extent.bytes) + " of the " + byteAmount(extent.promised) +
                               (extent.promisedWhole ? "" : " or more") +
                               " its header promises, and nothing has written to it for " + ageText(since) +
                               ". Copy the whole model to " + file.string() +
                               " again, or remove that file to have the model downloaded",
                           std::nullopt);
        // The second argument is the moment from which an unchanged file will be called
        // incomplete; the settled case above passes nullopt, since waiting no longer helps.
        throw CutShort("the model file " + manifest_.fileName + " is still being written: it holds " +
                           std::to_string(extent.bytes) + " bytes and its header promises at least " +
                           std::to_string(extent.promised) + "; it is checked once it is whole",
                       modified + settledAfter_);
    }
    // What is decided holds for the file as it was read: one written to
    // meanwhile is neither set aside nor recorded, but judged again.
    const auto unchanged = [&] {
        // Hashing and check_ can take long, so size and time are compared with those taken at the
        // start. A difference throws, and neither setAside nor writeRecord is reached.
        if (platform::heldOpenForWriting(file) == true || factsOf(file) != before) throw stillWritten();
    };
    // Called while the arguments of the error are being made, so the move is over before the error
    // exists and can name the new path. If the file changed meanwhile, the exception from
    // unchanged() replaces that error.
    const auto refuse = [&](Refusal::Reason reason, const std::string& detail, const std::string& digest) {
        unchanged();
        return setAside(reason, detail, digest);
    };
    // The common end of each accepting path. The record is rewritten here, so a model with the
    // same content but a new time is recognised by state again.
    const auto use = [&](const std::string& digest, bool supplied) {
        unchanged();
        writeRecord(digest, supplied);
        return file;
    };
    // An unreadable file is reported as it is, and left where it is.
    const std::string digest = sha256(file, stop);
    const auto record = readRecord();
    // A digest the configuration sets is the one the file must have.
    if (!manifest_.sha256.empty()) {
        if (digest != lower(manifest_.sha256))
            throw Error::changedModel(manifest_.fileName, refuse(Refusal::Reason::changed, {}, digest));
        // Where the file came from is carried over from the old record; without one it counts as a
        // download.
        return use(digest, record && record->supplied);
    }
    if (record) {
        // The configuration names no digest, so the one recorded at the last acceptance decides. A
        // file replaced under the same name fails here even if it would load.
        if (digest != record->sha256)
            throw Error::changedModel(manifest_.fileName, refuse(Refusal::Reason::changed, {}, digest));
        return use(digest, record->supplied);
    }
    // The file the hub publishes, fetched before its record was kept.
    if (auto published = recordedDigest(); published && digest == *published && before->bytes == manifest_.expectedBytes)
        return use(digest, false);
    // A file the user put here: used once it passes the check.
    if (check_) {
        try {
            check_(file, stop);
        } catch (const platform::CancelledError&) {
            throw;
        } catch (const CheckUnavailable&) {
            throw;  // nothing is known against the file: it stays
        } catch (...) {
            // Any other exception from check_ speaks against the file itself. Its text goes into
            // both the error and the refusals note.
            const std::string reason = reasonOf(std::current_exception());
            throw Error::unusableModel(manifest_.fileName, reason, refuse(Refusal::Reason::didNotLoad, reason, digest));
        }
    }
    // The file counts as supplied by the user. Its digest now stands in the record, so later runs
    // compare against it and don't call check_ again.
    return use(digest, true);
}

// Checks the partial file, renames it to the model's name and records it. downloadUnderLock and
// downloadCopy call it with the lock file held, so no other process taking that lock touches the
// partial file meanwhile.
void VerifiedModelStore::install(std::stop_token stop) const {
    const fs::path partial = partialFile();
    std::error_code ec;
    if (!fs::exists(partial, ec)) throw Error::missingDownloadedFile();
    std::string digest;
    try {
        // With a known size, both size and digest have to match. Without one, verify would have no
        // length to compare with, so the other branch decides.
        if (sizeKnown()) {
            digest = verify(partial, stop);
        } else {
            // A mirror's copy: the configured digest when there is one, else it
            // must pass the check.
            digest = sha256(partial, stop);
            if (!manifest_.sha256.empty() && digest != lower(manifest_.sha256)) throw Error::invalidSHA256();
            if (manifest_.sha256.empty() && check_) {
                try {
                    check_(partial, stop);
                } catch (const platform::CancelledError&) {
                    throw;
                } catch (const CheckUnavailable&) {
                    throw;
                } catch (...) {
                    throw Error::unusableDownload(manifest_.fileName, reasonOf(std::current_exception()));
                }
            }
        }
    } catch (const Error& e) {
        // A whole file that merely lacks a digest to compare with is kept, so that it need not be
        // fetched again. A cancellation isn't an Error and passes by this handler, leaving the
        // partial file too.
        if (e.kind() != Error::Kind::unknownSHA256) removeQuietly(partial);
        throw;
    }
    // Rename over the old file: there is never a moment without a model file
    // when an old one existed.
    fs::rename(partial, modelFile(), ec);
    if (ec) throw std::system_error(ec, "couldn't install " + manifest_.fileName);
    // Comes after the rename, because writeRecord reads size and time from the model's final path.
    // The digest was taken from the same bytes under their old name.
    writeRecord(digest, false);
}

// Returns the path of a usable model, fetching it if need be. A caller that finds a model in place
// returns without taking the lock file or joining a shared download.
fs::path VerifiedModelStore::download(const ProgressCallback& progress, std::stop_token stop) const {
    if (auto installed = installedModel(stop)) return *installed;
    // The work holds its own copy of the store, because a cancelled caller leaves wait at once and
    // may destroy this object while the work is still running.
    auto self = *this;
    auto shared = SharedDownloads::shared().download(
        modelFile().string(),
        [self](const ProgressCallback& report, std::stop_token workStop) { return self.downloadUnderLock(report, workStop); });
    return shared->wait(progress, stop);
}

fs::path VerifiedModelStore::downloadUnderLock(const ProgressCallback& progress, std::stop_token stop) const {
    // The lock file lies in this folder, so the folder has to exist before the lock can be taken.
    platform::createDirectories(directory_);
    // Held until this method returns, over the transfer as well as install. The wait has no time
    // limit but ends when stop is requested.
    const auto lock = platform::FileLock::onFile(lockFile(), platform::LockWait::forever(stop));
    // Another process may have installed it meanwhile.
    if (auto installed = installedModel(stop)) return *installed;
    if (!sizeKnown()) return downloadCopy(progress, stop);
    learnDigest(stop);

    // A digest that was learned, not configured, and that a fresh file fails
    // is forgotten, so the next attempt asks the server again.
    const auto forgetLearnedDigest = [this](const Error& e) {
        if (e.kind() == Error::Kind::invalidSHA256 && manifest_.sha256.empty()) removeQuietly(digestFile());
    };
    const fs::path partial = partialFile();
    // Nothing is left to fetch, and a range starting at the file's end would be refused. With 1000
    // bytes expected, a partial file of 1000 is installed without a transfer; one of 1200 fails on
    // its size, is removed, and the code below fetches from byte 0.
    if (size(partial) >= manifest_.expectedBytes) {
        try {
            install(stop);
            return modelFile();
        } catch (const platform::CancelledError&) {
            throw;
        } catch (const Error& e) {
            // A complete file that can't be judged yet is kept for when its
            // digest is known; fetching it again would learn nothing new.
            if (e.kind() == Error::Kind::unknownSHA256) throw;
            forgetLearnedDigest(e);
            removeQuietly(partial);
        } catch (...) {
            // Whatever else went wrong, the transfer below starts afresh instead of resuming from
            // this file.
            removeQuietly(partial);
        }
    }
    try {
        DownloadFacts facts = downloader_(manifest_.downloadURL, partial, progress, stop);
        // The answer to the download itself may carry the digest. It has to be stored before
        // install, where verify looks for it; a digest already stored is not overwritten.
        if (manifest_.sha256.empty() && facts.publishedSHA256 && isHexDigest(*facts.publishedSHA256) && !recordedDigest())
            platform::writeFileAtomically(digestFile(), lower(*facts.publishedSHA256) + "\n");
        platform::throwIfCancelled(stop);
        install(stop);
        return modelFile();
    } catch (const Error& e) {
        // After these failures the bytes on disk are no use for resuming: 416 means the server
        // can't serve the requested range, the others that the content is wrong. After a 503, a
        // network error or a cancellation the partial file stays, and the next attempt continues
        // from its end.
        bool restart = (e.kind() == Error::Kind::badHTTPStatus && e.status() == 416) ||
                       e.kind() == Error::Kind::invalidSize || e.kind() == Error::Kind::invalidSHA256;
        if (restart) removeQuietly(partial);
        forgetLearnedDigest(e);
        throw;
    }
}

fs::path VerifiedModelStore::downloadCopy(const ProgressCallback& progress, std::stop_token stop) const {
    // A copy whose size is not known can't be resumed: it is fetched whole.
    const fs::path partial = partialFile();
    // httpDownload would take a leftover for the start of this copy and ask for the rest only.
    removeQuietly(partial);
    try {
        // The returned facts are not used: a copy is judged by the configured digest or by check_,
        // not by what the server publishes.
        downloader_(manifest_.downloadURL, partial, progress, stop);
        platform::throwIfCancelled(stop);
    } catch (const platform::CancelledError&) {
        removeQuietly(partial);
        throw;
    } catch (const Error&) {
        removeQuietly(partial);
        throw;
    }
    // Stands outside the try because install removes a refused partial file itself. One left by
    // another kind of failure is cleared when the next attempt begins.
    install(stop);
    return modelFile();
}

// Asks for the headers only, so the digest is known before any of the model is transferred.
std::optional<std::string> VerifiedModelStore::httpPublishedSHA256(const std::string& source, std::stop_token stop) {
    platform::HttpRequest request;
    request.method = "HEAD";
    request.url = source;
    request.idleTimeoutSeconds = 60;
    // The hub's own answer is wanted, as it may carry the linked ETag; following the redirect
    // would return the file host's headers instead.
    request.followRedirects = false;
    platform::HttpResponse response;
    try {
        response = platform::HttpClient::send(request, stop);
    } catch (const platform::NetError& e) {
        // Both signs of a cancelled request become CancelledError, the type callers test for;
        // other network errors pass unchanged.
        if (e.code() == platform::UrlErrorCode::cancelled || stop.stop_requested()) throw platform::CancelledError();
        throw;
    }
    // The answer itself or the redirect to the file host; any other status
    // publishes nothing, and the download's own answer may still do so.
    if (response.status < 200 || response.status > 399) return std::nullopt;
    return publishedDigest(response.headers);
}

// Appends to or starts the partial file and reports progress. It doesn't judge the content; the
// size and digest are checked in install. The file stays on disk after a failure, and the callers
// decide whether to keep it.
VerifiedModelStore::DownloadFacts VerifiedModelStore::httpDownload(const std::string& source, const fs::path& partial,
                                                                   const ProgressCallback& progress, std::stop_token stop) {
    const int64_t offset = size(partial);
    platform::HttpRequest request;
    request.url = source;
    request.idleTimeoutSeconds = 60;
    // The model's file may live on another host than the address that names it.
    request.redirectScope = platform::RedirectScope::anyOrigin;
    // With 500 bytes on disk this asks for "bytes=500-"; offsets count from 0, so that is the
    // first byte still wanted.
    if (offset >= 1) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");

    DownloadFacts facts;
    // The handlers note a refused status or a write error in these variables, and the code after
    // the transfer turns them into exceptions.
    std::optional<int> refusedStatus;
    std::FILE* file = nullptr;
    std::optional<std::system_error> fileError;
    int64_t received = 0;
    std::optional<int64_t> expected;

    platform::HttpStreamHandlers handlers;
    handlers.onResponse = [&](int status, const platform::HttpHeaders& headers) {
        // The partial file isn't opened for a refused answer, so the text of an error page can't
        // get into it or cut it short.
        if (status < 200 || status > 299) {
            refusedStatus = status;
            return;
        }
        facts.publishedSHA256 = publishedDigest(headers);
        // Only 206 means the server continues from the offset. A 200 brings the whole file, so it
        // is opened with "wb" and counted from 0; appending would put a full copy behind the old
        // bytes.
        const bool resuming = status == 206 && offset > 0;
        file = std::fopen(partial.c_str(), resuming ? "ab" : "wb");
        if (!file) {
            fileError.emplace(errno, std::generic_category(), "couldn't write " + partial.filename().string());
            return;
        }
        received = resuming ? offset : 0;
        for (const auto& [name, value] : headers) {
            if (name != "content-length") continue;
            try {
                int64_t length = std::stoll(value);
                // For a resumed transfer the header gives the length of the rest: 500 bytes on
                // disk and 1500 to come make 2000. Without a readable length, expected stays empty
                // and progress has no total.
                if (length >= 1) expected = received + length;
            } catch (...) {
            }
        }
    };
    handlers.onData = [&](const char* data, size_t n) {
        // Returning false asks for the transfer to stop; the reason is already in refusedStatus or
        // fileError.
        if (refusedStatus || fileError || !file) return false;
        if (std::fwrite(data, 1, n, file) != n) {
            fileError.emplace(errno, std::generic_category(), "couldn't write " + partial.filename().string());
            return false;
        }
        received += static_cast<int64_t>(n);
        if (progress) progress(Progress{received, expected});
        return true;
    };
    struct Closer {
        // A reference, because the file is opened later, inside onResponse. The destructor then
        // closes it on each way out, exceptions included.
        std::FILE*& f;
        ~Closer() {
            if (f) std::fclose(f);
        }
    } closer{file};
    try {
        // A mirror in a folder of this computer answers its own "file:" URLs.
        auto response = brookvoice::LocalMirror::isFileURL(source) ? brookvoice::LocalMirror::stream(request, handlers, stop)
                                                                   : platform::HttpClient::stream(request, handlers, stop);
        // Also catches a refusal seen only in the final response.
        if (response.status < 200 || response.status > 299) refusedStatus = response.status;
    } catch (const platform::NetError& e) {
        // What the handlers noted comes first: the network error may be just the result of onData
        // stopping the transfer, and would hide the real cause.
        if (refusedStatus) throw Error::badHTTPStatus(*refusedStatus);
        if (fileError) throw *fileError;
        if (e.code() == platform::UrlErrorCode::cancelled || stop.stop_requested()) throw platform::CancelledError();
        throw;
    }
    if (refusedStatus) throw Error::badHTTPStatus(*refusedStatus);
    if (fileError) throw *fileError;
    // fwrite may leave data in the buffer, so a full disk can show only here. The closing in
    // Closer ignores its result and would lose that error.
    if (file && std::fflush(file) != 0)
        throw std::system_error(errno, std::generic_category(), "couldn't write " + partial.filename().string());
    return facts;
}

}  // namespace scribwell
