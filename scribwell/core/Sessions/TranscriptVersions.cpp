/*
 * Lists, archives and replaces the versions of a meeting's transcript. The current version lies in
 * the meeting's folder, older ones in an archive beneath it, each in a subfolder named by the
 * SHA-256 of its transcript.json, and a request file stands for a transcript still to be made.
 * Answering a request takes a snapshot, archives the old transcript, settles the speaker names,
 * writes the new transcript, amends the session record and removes the request last. An error
 * after the archiving puts the snapshot back, so the order of these steps matters.
 */
#include "scribwell/core/Sessions/TranscriptVersions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "platform/crypto/Sha256.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionSettings.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;
namespace chr = std::chrono;
using nlohmann::json;

namespace {

using platform::entryExists;

// Nothing when the status can't be had; a time finer than SystemTime can hold is truncated.
std::optional<SystemTime> modificationTime(const platform::OpenFolder& folder, std::string_view name) {
    const auto status = folder.statusOf(name);
    if (!status) return std::nullopt;
    return chr::time_point_cast<SystemTime::duration>(status.modified);
}

platform::AtomicWriteOptions inExistingFolder() {
    platform::AtomicWriteOptions options;
    options.createParents = std::nullopt;
    return options;
}

// Copies one file's bytes and mode from one folder to another, both through
// their handles; throws platform::FileError.
void copyFile(const platform::OpenFolder& from, const platform::OpenFolder& to, const char* name) {
    platform::OpenFile source = from.open(name, platform::jsonSizeLimit);
    auto read = source.readAll();
    // A failure may carry no errno. EIO stands in then, so the error doesn't leave with 0, which
    // reads as success.
    if (!read) throw platform::FileError("couldn't read " + (from.path() / name).string() + ": " + read.reason,
                                         read.errorNumber ? read.errorNumber : EIO);
    platform::AtomicWriteOptions options = inExistingFolder();
    // Only the permission bits are kept: a regular file's 0100600 becomes 0600.
    options.newFileMode = source.status().st_mode & 0777;
    to.writeAtomically(name, *read.bytes, options);
}

// The files a commit may change, as they were before it. A file that exists
// but cannot be read is refused up front: it could be neither kept safe nor
// put back, so the commit must not replace or remove it.
struct Snapshot {
    // Not owned: the folder must outlive the snapshot, since restore writes through it.
    const platform::OpenFolder* folder = nullptr;
    // Each name with its bytes, or with nothing when the file was absent, which tells restore to
    // remove it.
    std::vector<std::pair<std::string, std::optional<std::string>>> files;

    static Snapshot take(const platform::OpenFolder& folder) {
        Snapshot s;
        s.folder = &folder;
        // The request file is not listed because commit removes it as its last step: whatever
        // fails earlier finds it still in place.
        for (const char* name : {"transcript.md", "transcript.json", "speakers.json", "meta.json"}) {
            auto read = folder.read(name);
            // Only ENOENT counts as absent. Any other error taken that way would make restore
            // delete a file that was there.
            if (!read && read.errorNumber != ENOENT)
                throw platform::FileError("couldn't read " + (folder.path() / name).string() + ", so it is left as it is", EIO);
            s.files.emplace_back(name, read ? std::optional<std::string>(std::move(*read.bytes)) : std::nullopt);
        }
        return s;
    }

    // Each file has its own try, so one that can't be put back doesn't stop the rest. It runs
    // while another exception is being handled and must not throw.
    void restore() const noexcept {
        for (const auto& [name, bytes] : files) {
            try {
                if (bytes)
                    folder->writeAtomically(name, *bytes, inExistingFolder());
                else
                    folder->remove(name);
            } catch (...) {
                // Putting back is best effort; the original error is what the caller needs.
            }
        }
    }

    // The reference points into the snapshot and lives no longer than it. A name outside the list
    // gives the same empty answer as an absent file.
    const std::optional<std::string>& bytesOf(const char* name) const {
        for (const auto& [file, bytes] : files)
            if (file == name) return bytes;
        // Static because a reference to it is returned; a plain local would be gone by then.
        static const std::optional<std::string> none;
        return none;
    }
};
}  // namespace

// Example: "2024-05-01T10:20:30.25Z" has its dot at index 19 and its digits at 20 and 21.
// "2024-05-01T10:20:30Z" is parsed, "25" is padded to "250000000" nanoseconds, and 250 ms are
// added.
SystemTime TranscriptVersions::creationDate(const std::string& text) {
    // With fractional seconds: cut the fraction and parse the rest, then add it back.
    if (text.size() > 20 && text[19] == '.') {
        size_t end = 20;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // A dot without digits after it is not cut out; the text goes unchanged to the plain parse
        // below.
        if (end > 20) {
            std::string whole = text.substr(0, 19) + text.substr(end);
            if (auto base = parseIsoDate(whole)) {
                // Nine digits are nanoseconds; further ones are dropped, which also keeps the
                // number within what stoll can hold.
                std::string digits = text.substr(20, std::min<size_t>(end - 20, 9));
                while (digits.size() < 9) digits += '0';
                return *base + chr::duration_cast<SystemTime::duration>(chr::nanoseconds(std::stoll(digits)));
            }
        }
    }
    if (auto plain = parseIsoDate(text)) return *plain;
    return SystemTime(chr::sys_days{chr::year{1} / 1 / 1});  // the distant past: sorts first
}

// Two identifiers share the name Parakeet. One that is not listed is shown as it stands, so a
// transcript from an unknown engine still has a title.
std::string TranscriptVersions::engineName(const std::string& engine) {
    if (engine == "local" || engine == "parakeet") return "Parakeet";
    if (engine == "whisper") return "Whisper";
    if (engine == "gigaam") return "GigaAM";
    if (engine == "assemblyai") return "AssemblyAI";
    if (engine == "openai") return "OpenAI";
    if (engine == "elevenlabs") return "ElevenLabs";
    if (engine == "auto") return localised("Automatic", "Автоматически");
    return engine;
}

// The locale follows the interface language, not the system's. When ICU can't supply a format, the
// ISO text is used instead.
std::string TranscriptVersions::mediumDateTime(SystemTime time) {
    bool russian = interface_language::current() == InterfaceLanguage::russian;
    icu::Locale locale(russian ? "ru_RU" : "en_US");
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, locale));
    if (!format) return isoDateText(time);
    // ICU counts dates in milliseconds since 1970, held as a double.
    UDate date = UDate(chr::duration_cast<chr::milliseconds>(time.time_since_epoch()).count());
    icu::UnicodeString out;
    format->format(date, out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

// A request has no transcript to date, so its state takes the place of the time.
std::string TranscriptVersions::Version::title() const {
    return engineName(engine) + " \u00B7 " + (isRequest ? state.described() : mediumDateTime(createdAt));
}

SessionInventory::Step TranscriptVersions::requestState(const fs::path& dir) {
    return requestState(SessionState::record(dir));
}

// A failure is looked for first and wins over a deferral. A failure counts only as a text and a
// deferral only as a true boolean; with neither, or with no record, the settings decide between
// pending and off.
SessionInventory::Step TranscriptVersions::requestState(const std::optional<nlohmann::json>& record) {
    if (record) {
        auto failed = record->find("transcription_failed");
        if (failed != record->end() && failed->is_string()) return SessionInventory::Step::failed(failed->get<std::string>());
        auto deferred = record->find("transcription_deferred");
        if (deferred != record->end() && deferred->is_boolean() && deferred->get<bool>())
            return SessionInventory::Step::deferred();
    }
    return session_settings::transcriptionEnabled() ? SessionInventory::Step::pending() : SessionInventory::Step::off();
}

// Everything but a failure counts as waiting, a deferred request and one with transcription
// switched off included.
bool TranscriptVersions::requestWaits(const fs::path& dir) {
    if (!entryExists(dir / requestFileName)) return false;
    return requestState(dir).kind != SessionInventory::Step::Kind::failed;
}

// The order of the result is fixed: archived versions from oldest to newest, then the current one,
// then the request.
std::vector<TranscriptVersions::Version> TranscriptVersions::read(const fs::path& dir) {
    std::optional<std::string> currentDigest;
    if (auto bytes = platform::readFileBeneath(dir, Transcript::jsonFileName)) currentDigest = platform::Sha256::hex(*bytes);

    std::vector<Version> archived;
    std::error_code ec;
    // Errors go to ec instead of being thrown: a missing archive gives no versions, and an error
    // midway ends the listing with those found so far.
    for (fs::directory_iterator it(dir / archiveFolderName, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Names starting with a dot are archiveCurrent's staging folders, which may be half
        // filled.
        if (name.empty() || name[0] == '.') continue;
        // The archive can hold the current transcript too, for instance after a commit that was
        // undone; it would otherwise be listed twice.
        if (currentDigest && name == *currentDigest) continue;
        auto transcript = Transcript::read(it->path());
        if (!transcript) continue;
        archived.push_back({it->path(), transcript->engine, transcript->model, creationDate(transcript->created_at),
                            SessionInventory::Step::done(), false, false});
    }
    // Directory order is unspecified, so the path settles equal dates and the list stays the same
    // from one reading to the next.
    std::stable_sort(archived.begin(), archived.end(), [](const Version& a, const Version& b) {
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        return a.dir.string() < b.dir.string();
    });

    std::vector<Version> out = std::move(archived);
    if (auto current = Transcript::read(dir))
        out.push_back({dir, current->engine, current->model, creationDate(current->created_at),
                       SessionInventory::Step::done(), true, false});

    fs::path request = dir / requestFileName;
    if (entryExists(request)) {
        const platform::OpenFolder folder(dir);
        Version version;
        version.dir = dir;
        auto bytes = platform::readFileBeneath(dir, requestFileName);
        if (bytes && text::isValidUtf8(*bytes))
            version.engine = text::trimmed(*bytes);
        else
            version.engine = session_settings::transcriptionEngine();
        // The request can vanish between the check above and this one; the present time then
        // stands in.
        version.createdAt = modificationTime(folder, requestFileName).value_or(chr::system_clock::now());
        version.state = requestState(dir);
        version.isRequest = true;
        out.push_back(std::move(version));
    }
    return out;
}

std::optional<fs::path> TranscriptVersions::archiveCurrent(const fs::path& dir) {
    return archiveCurrent(OurMeeting::open(dir));
}

// Returns the archived version's folder, or nothing when there is no transcript to keep. The copy
// is built in a staging folder and renamed into place, so a folder under its final name is
// complete.
std::optional<fs::path> TranscriptVersions::archiveCurrent(const platform::OpenFolder& folder) {
    const fs::path& dir = folder.path();
    fs::path current = dir / Transcript::jsonFileName;
    // Nothing there, or no transcript in it: nothing to keep.
    if (!folder && (folder.errorNumber() == ENOENT || folder.errorNumber() == ENOTDIR)) return std::nullopt;
    if (!folder)
        throw platform::FileError("couldn't open " + dir.string() + ": " +
                                      (folder.errorNumber() == ELOOP ? "its name is a link" : std::strerror(folder.errorNumber())),
                                  folder.errorNumber());
    // Only a certain absence ends here; any other status error goes on to the checks below.
    if (const auto status = folder.statusOf(Transcript::jsonFileName); !status && status.errorNumber == ENOENT) return std::nullopt;
    // The archive is written into a meeting of ours only.
    if (!OurMeeting::is(folder))
        throw platform::FileError(dir.string() + " is not a recording of this app: its transcript is left as it is", EPERM);
    // Read once: the folder's name and the archived transcript both come from these bytes, even if
    // the file changes meanwhile.
    auto read = folder.read(Transcript::jsonFileName);
    if (!read) throw platform::FileError("couldn't read " + current.string() + ": " + read.reason, read.errorNumber ? read.errorNumber : EIO);
    auto& bytes = read.bytes;
    fs::path root = dir / archiveFolderName;
    if (int err = folder.makeFolder(archiveFolderName); err != 0 && err != EEXIST)
        throw platform::FileError("couldn't create " + root.string() + ": " + std::strerror(err), err);
    // The archive is the folder beneath the meeting's and nowhere else.
    const platform::OpenFolder archive(folder, archiveFolderName);
    if (!archive)
        throw platform::FileError("couldn't open " + root.string() + ": " + std::strerror(archive.errorNumber()),
                                  archive.errorNumber());
    // The same bytes give the same name, so archiving a transcript twice ends at the folder
    // already there. Its other files stay as they were first archived, even if the meeting's names
    // or summary have changed since.
    const std::string targetName = platform::Sha256::hex(*bytes);
    fs::path target = root / targetName;
    if (archive.statusOf(targetName)) return target;

    const std::string stagingName = "." + newUuidText();
    fs::path staging = root / stagingName;
    if (int err = archive.makeFolder(stagingName))
        throw platform::FileError("couldn't create " + staging.string() + ": " + std::strerror(err), err);
    const auto staged = platform::OpenFolder::entryOf(archive, stagingName);
    // A staging folder that was not put in place goes, through the handles
    // it was made with: its files, then the folder, once empty.
    struct RemoveStaging {
        // These refer to locals declared before cleanup. Locals are destroyed in reverse order, so
        // both handles are still open when the destructor runs.
        const platform::OpenFolder& archive;
        const platform::OpenFolder& staged;
        const std::string& name;
        bool placed = false;
        ~RemoveStaging() {
            if (placed) return;
            // The folder may have been made but not opened; then there is nothing to empty and
            // only the folder itself is removed.
            if (staged)
                for (const auto& entry : staged.entries()) staged.remove(entry.name);
            archive.removeFolder(name);
        }
    } cleanup{archive, staged, stagingName};
    if (!staged)
        throw platform::FileError("couldn't open " + staging.string() + ": " + std::strerror(staged.errorNumber()),
                                  staged.errorNumber());

    for (const char* name : {"transcript.json", "transcript.md", "speakers.json", "summary.md", "meta.json"}) {
        if (!folder.statusOf(name)) continue;
        // Compared as a std::string because == on two char pointers would compare addresses.
        if (std::string(name) == "transcript.json") {
            // Archive exactly the bytes the digest was taken of.
            staged.writeAtomically(name, *bytes, inExistingFolder());
        } else {
            copyFile(folder, staged, name);
        }
    }

    if (auto copied = staged.read("meta.json")) {
        json record = platform::parseJson(*copied.bytes);
        if (record.is_object()) {
            // The archived folder is named by a digest, and writeMarkdown falls back to the
            // folder's name for its title. Recording the session's name here keeps the digest out
            // of that title.
            record["transcript_session_name"] = fs::path(SessionLock::key(dir)).filename().string();
            staged.writeAtomically("meta.json", platform::jsonText(record), inExistingFolder());
        }
    }

    // Never over a folder that appeared meanwhile: it holds the same transcript.
    const int err = archive.rename(stagingName, targetName, false);
    // Set before the error is examined, so both exits below leave an unplaced staging folder to
    // the destructor.
    cleanup.placed = err == 0;
    if (err) {
        if (err == EEXIST || err == ENOTEMPTY) return target;
        throw platform::FileError("couldn't move " + staging.string() + " to " + target.string() + ": " +
                                      std::strerror(err),
                                  err);
    }
    return target;
}

void TranscriptVersions::commit(const Transcript& transcript, const fs::path& dir) {
    commit(transcript, OurMeeting::open(dir));
}

// Without a request the transcript is simply written, with no snapshot. With one, the old version
// is archived first and the meeting's files are put back on failure.
void TranscriptVersions::commit(const Transcript& transcript, const platform::OpenFolder& folder) {
    const fs::path& dir = folder.path();
    // A transcript is installed in a meeting of ours only, and every file
    // read, written or removed below is that folder's.
    if (!folder)
        throw platform::FileError("couldn't open " + dir.string() + ": " +
                                      (folder.errorNumber() == ELOOP ? "its name is a link" : std::strerror(folder.errorNumber())),
                                  folder.errorNumber());
    if (!OurMeeting::is(folder))
        throw platform::FileError(dir.string() + " is not a recording of this app: no transcript is written there", EPERM);
    // Only a certain ENOENT takes the short way. A request whose status fails for another reason
    // is treated as present.
    if (const auto request = folder.statusOf(requestFileName); !request && request.errorNumber == ENOENT) {
        // A transcript this version can't decode is not simply overwritten:
        // it goes into the archive first, as it is.
        if (folder.statusOf(Transcript::jsonFileName)) {
            auto read = folder.read(Transcript::jsonFileName);
            bool decodes = false;
            // Bytes that couldn't be read leave decodes false too; archiveCurrent then reads
            // again, and if that fails it throws before anything is overwritten.
            if (read) try {
                    Transcript::decode(*read.bytes);
                    decodes = true;
                } catch (const Transcript::DecodeError&) {
                }
            if (!decodes) archiveCurrent(folder);
        }
        transcript.write(folder);
        return;
    }
    const fs::path request = dir / requestFileName;
    // Both this and the archiving stand before the try: if either throws, none of the four files
    // has been changed and nothing needs putting back.
    Snapshot snapshot = Snapshot::take(folder);
    auto archived = archiveCurrent(folder);
    try {
        const auto& namesBytes = snapshot.bytesOf(SpeakerNameRecord::fileName);
        std::optional<SpeakerNameRecord> names = namesBytes ? SpeakerNameRecord::decode(*namesBytes) : std::nullopt;
        // Only the entries manual() gives are carried over to the new transcript; the rest of the
        // old record is dropped.
        auto kept = names ? names->manual() : std::map<std::string, SpeakerNameRecord::Entry>{};
        if (!kept.empty()) {
            SpeakerNameRecord fresh;
            fresh.created_at = isoDateNow();
            fresh.speakers = std::move(kept);
            folder.writeAtomically(SpeakerNameRecord::fileName, fresh.encoded(), inExistingFolder());
        } else if (namesBytes) {
            // Names that don't decode are only dropped when the archive keeps the same bytes.
            bool safe = names.has_value();
            // Having archived is not proof enough: the folder may date from an earlier archiving
            // and hold an older speakers.json, so the bytes are compared.
            if (!safe && archived) {
                const auto inArchive = folder.read(
                    (fs::path(archiveFolderName) / archived->filename() / SpeakerNameRecord::fileName).string());
                safe = inArchive && *inArchive.bytes == *namesBytes;
            }
            if (safe) folder.remove(SpeakerNameRecord::fileName);
        }

        // Must follow the handling of speakers.json, because write takes the names for
        // transcript.md from that file.
        transcript.write(folder);

        SessionState::Changes changes;
        // summary.md is not rewritten here, so one that is present was made from the transcript
        // just archived.
        if (archived && folder.statusOf("summary.md"))
            changes["summary_stale"] = true;
        else
            changes["summary_stale"] = std::nullopt;
        // requestState reads two of these keys; a failure or deferral left from this request would
        // be reported for the next one.
        for (const char* key : {"speakers_status", "summary_status", "speakers_failed_for", "summary_failed_for",
                                "speakers_deferrals", "summary_deferrals", "transcription_failed",
                                "transcription_attempts", "transcription_deferred", "transcription_failure"})
            changes[key] = std::nullopt;
        SessionState::amend(folder, changes);

        // Last, so that the request still stands if anything before it fails. One that is already
        // gone is no error.
        if (int err = folder.remove(requestFileName); err != 0 && err != ENOENT)
            throw platform::FileError("couldn't remove " + request.string() + ": " + std::strerror(err), err);
    } catch (...) {
        // The archived copy stays. With the old transcript.json back, its digest equals the
        // current one and read leaves it out.
        snapshot.restore();
        throw;
    }
}

}  // namespace scribwell
