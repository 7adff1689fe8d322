#include "scribwell/core/Recording/RecordingFolder.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/SpaceReservation.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Sessions/SessionLock.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace scribwell {
namespace {

// Enough for any stop record: a few kilobytes, more with many capture restarts.
constexpr uint64_t reserveBytes = 64 * 1024;

// The rooms set aside, in the order a stop uses them.
constexpr const char* reserveNames[] = {RecordingManifest::reserveName, RecordingManifest::secondReserveName};

// Whether the recording's folder, once its manifest is in, is still one its
// writes may go into: not when it plainly is no longer the recording (no
// manifest there, and a record: one of the user's put in it).
bool stillTheRecording(const platform::OpenFolder& folder) { return RecordingFinisher::mayHoldStop(folder); }

// The folder's name, for the log.
std::string nameOf(const platform::OpenFolder& folder) { return folder.path().filename().string(); }

// Sets the room aside; without it a failed stop writes as usual.
void reserveRoom(const platform::OpenFolder& folder) {
    for (const char* name : reserveNames) {
        platform::OpenFile file = folder.openForWriting(name, platform::OpenFolder::Write::createNew);
        if (!file) continue;
        const bool reserved = platform::reserveSpace(file.fd(), off_t(reserveBytes)) == 0;
        file = platform::OpenFile();
        if (!reserved) folder.remove(name);
    }
}

// Whether the room `name` has taken a record already (a rename the disk
// refused left it there): its blocks are written, and a copy-on-write disk
// would need new ones to write them again.
bool holdsRecord(const platform::OpenFolder& folder, const char* name) {
    const auto bytes = folder.read(name, reserveBytes);
    return bytes && platform::parseJson(*bytes.bytes).is_object();
}

// Writes `bytes` into the room `name` set aside and puts them in place,
// durably: as the manifest, or in place of an earlier room that holds a
// record still (it is read before the manifest). False when that fails.
bool writeIntoReserve(const platform::OpenFolder& folder, const char* name, const std::string& bytes) {
    if (bytes.size() > reserveBytes) return false;
    if (!stillTheRecording(folder)) return false;
    if (holdsRecord(folder, name)) return false;
    {
        platform::OpenFile file = folder.openForWriting(name, platform::OpenFolder::Write::existing);
        if (!file || file.writeAllAt(bytes, 0) != 0) return false;
        // A full copy-on-write disk may refuse even to cut the file short:
        // the rest of the room becomes spaces then, which a reader of the
        // record skips, written in place as the record was.
        if (file.truncate(bytes.size()) != 0) {
            const auto now = file.statusNow();
            if (!now) return false;
            const auto size = static_cast<uint64_t>(now->st_size);
            if (size > bytes.size() && file.writeAllAt(std::string(size - bytes.size(), ' '), bytes.size()) != 0) return false;
        }
        if (file.sync() != 0) return false;
    }
    // Either the whole new manifest takes the old one's place, or the old one stays.
    const char* target = RecordingManifest::name;
    if (std::string_view(name) != RecordingManifest::reserveName && holdsRecord(folder, RecordingManifest::reserveName))
        target = RecordingManifest::reserveName;
    if (folder.rename(name, target) != 0) {
        // A full copy-on-write disk refuses a rename too. The record is on
        // the disk all the same, in the reserve, and the next start takes
        // it from there (RecordingManifest::read) as the stop it was.
        std::cerr << "the stop's record in " << nameOf(folder)
                  << " stays in the room set aside for it until there is room on the disk\n";
        return true;
    }
    if (int err = folder.sync())
        std::cerr << "couldn't flush the folder of " << (folder.path() / target).string() << ": " << std::strerror(err) << "\n";
    return true;
}

// Writes `bytes` into the first room set aside that takes them.
bool writeIntoReserve(const platform::OpenFolder& folder, const std::string& bytes) {
    for (const char* name : reserveNames)
        if (writeIntoReserve(folder, name, bytes)) return true;
    return false;
}

// Writes the manifest; false, logged, when the disk refuses it.
bool writeManifestOrLog(const platform::OpenFolder& folder, const json& manifest, const RecordingFolder::WriteFile& writeFile,
                        bool holdsStop) {
    const std::string bytes = platform::jsonText(manifest);
    try {
        if (!stillTheRecording(folder)) throw std::runtime_error("the folder under its name is no recording of this app");
        writeFile(bytes, folder, RecordingManifest::name);
        return true;
    } catch (const std::exception& e) {
        // A stop's record has its room set aside since the start: on a full
        // disk it still reaches the manifest, and the next launch finishes
        // the recording as the stop it was rather than as a crash.
        if (holdsStop && writeIntoReserve(folder, bytes)) return true;
        std::cerr << "couldn't write the recording manifest in " << nameOf(folder) << ": " << e.what() << "\n";
        return false;
    }
}

}  // namespace

void RecordingFolder::begin(const platform::OpenFolder& folder, const json& manifest, const WriteFile& writeFile) {
    SessionLock::holding(folder, [&] {
        const auto failure = [&](const std::exception& e) {
            return "can't write the recording manifest in " + nameOf(folder) + ": " + e.what();
        };
        try {
            writeFile(platform::jsonText(manifest), folder, RecordingManifest::name);
        } catch (const platform::FileError& e) {
            if (e.errorNumber() == ENOSPC || e.errorNumber() == EDQUOT) throw NoRoom(failure(e));
            throw std::runtime_error(failure(e));
        } catch (const std::exception& e) {
            throw std::runtime_error(failure(e));
        }
        reserveRoom(folder);
    });
}

void RecordingFolder::rewrite(const platform::OpenFolder& folder, const json& manifest, const WriteFile& writeFile) {
    SessionLock::holding(folder, [&] { writeManifestOrLog(folder, manifest, writeFile, false); });
}

void RecordingFolder::stopping(const platform::OpenFolder& folder, const json& manifest, const WriteFile& writeFile) {
    SessionLock::holding(folder, [&] {
        try {
            if (stillTheRecording(folder)) writeFile(platform::jsonText(manifest), folder, RecordingManifest::name);
        } catch (const std::exception&) {
            // The record's own write says what the disk refuses.
        }
    });
}

void RecordingFolder::waiting(const platform::OpenFolder& folder, const json& manifest, const WriteFile& writeFile) {
    SessionLock::holding(folder, [&] { writeManifestOrLog(folder, manifest, writeFile, true); });
}

bool RecordingFolder::finished(const platform::OpenFolder& folder, json& record, Time end, const WriteFile& writeFile,
                               std::string* failure) {
    return SessionLock::holding(folder, [&] { return RecordingFinisher::finishStop(folder, record, end, writeFile, failure); });
}

RecordingFinisher::Outcome RecordingFolder::recovered(const platform::OpenFolder& folder, std::chrono::milliseconds lockWait,
                                                      const WriteFile& writeFile, std::string* failure) {
    return SessionLock::holdingWithin(folder, lockWait, [&] {
        return RecordingFinisher::finish(folder, RecordingFinisher::By::recovery, writeFile, failure);
    });
}

void RecordingFolder::abandoned(const platform::OpenFolder& folder) {
    if (!folder) return;
    SessionLock::holding(folder, [&] {
        // Emptied through the folder itself. A meeting of ours (its
        // manifest, or the stop's record) loses everything; any other (a
        // folder whose manifest someone took away) only what a start puts
        // there before anything else, and goes only when that leaves it
        // empty.
        if (OurMeeting::is(folder)) {
            for (const auto& entry : folder.entriesNow()) folder.removeTree(entry.name);
        } else {
            for (const auto& entry : folder.entriesNow())
                if (platform::isTemporaryOf(entry.name, RecordingManifest::name)) folder.remove(entry.name);
            folder.remove(RecordingManifest::name);
            for (const char* name : reserveNames) folder.remove(name);
        }
        RecordingFinisher::removeEmptyFolder(folder);
    });
}

}  // namespace scribwell
