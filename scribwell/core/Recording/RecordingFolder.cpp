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

// The recording's folder, opened under its own name (never through a link
// there). Once its manifest is in, none (an empty folder, refused) when
// what stands under the name is plainly not it: no manifest there, and a
// record (a folder of the user's put under the name meanwhile).
platform::OpenFolder recordingFolder(const fs::path& dir, bool manifestIn = true) {
    auto folder = OurMeeting::open(dir);
    if (manifestIn && !RecordingFinisher::mayHoldStop(folder)) return platform::OpenFolder();
    return folder;
}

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
bool writeIntoReserve(const fs::path& dir, const char* name, const std::string& bytes) {
    if (bytes.size() > reserveBytes) return false;
    const auto folder = recordingFolder(dir);
    if (!folder) return false;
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
        std::cerr << "the stop's record in " << dir.filename().string()
                  << " stays in the room set aside for it until there is room on the disk\n";
        return true;
    }
    if (int err = folder.sync())
        std::cerr << "couldn't flush the folder of " << (dir / target).string() << ": " << std::strerror(err) << "\n";
    return true;
}

// Writes `bytes` into the first room set aside that takes them.
bool writeIntoReserve(const fs::path& dir, const std::string& bytes) {
    for (const char* name : reserveNames)
        if (writeIntoReserve(dir, name, bytes)) return true;
    return false;
}

// Writes the manifest; false, logged, when the disk refuses it.
bool writeManifestOrLog(const fs::path& dir, const json& manifest, const RecordingFolder::WriteFile& writeFile, bool holdsStop) {
    const std::string bytes = platform::jsonText(manifest);
    try {
        const auto folder = recordingFolder(dir);
        if (!folder) throw std::runtime_error("the folder under its name is no recording of this app");
        writeFile(bytes, folder, RecordingManifest::name);
        return true;
    } catch (const std::exception& e) {
        // A stop's record has its room set aside since the start: on a full
        // disk it still reaches the manifest, and the next launch finishes
        // the recording as the stop it was rather than as a crash.
        if (holdsStop && writeIntoReserve(dir, bytes)) return true;
        std::cerr << "couldn't write the recording manifest in " << dir.filename().string() << ": " << e.what() << "\n";
        return false;
    }
}

}  // namespace

void RecordingFolder::begin(const fs::path& dir, const json& manifest, const WriteFile& writeFile) {
    SessionLock::holding(dir, [&] {
        const auto folder = recordingFolder(dir, false);
        const auto failure = [&](const std::exception& e) {
            return "can't write the recording manifest in " + dir.filename().string() + ": " + e.what();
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

void RecordingFolder::rewrite(const fs::path& dir, const json& manifest, const WriteFile& writeFile) {
    SessionLock::holding(dir, [&] { writeManifestOrLog(dir, manifest, writeFile, false); });
}

void RecordingFolder::stopping(const fs::path& dir, const json& manifest, const WriteFile& writeFile) {
    SessionLock::holding(dir, [&] {
        try {
            if (const auto folder = recordingFolder(dir)) writeFile(platform::jsonText(manifest), folder, RecordingManifest::name);
        } catch (const std::exception&) {
            // The record's own write says what the disk refuses.
        }
    });
}

void RecordingFolder::waiting(const fs::path& dir, const json& manifest, const WriteFile& writeFile) {
    SessionLock::holding(dir, [&] { writeManifestOrLog(dir, manifest, writeFile, true); });
}

bool RecordingFolder::finished(const fs::path& dir, json& record, Time end, const WriteFile& writeFile, std::string* failure) {
    return SessionLock::holding(dir, [&] { return RecordingFinisher::finishStop(dir, record, end, writeFile, failure); });
}

RecordingFinisher::Outcome RecordingFolder::recovered(const fs::path& dir, std::chrono::milliseconds lockWait,
                                                      const WriteFile& writeFile, std::string* failure) {
    return SessionLock::holdingWithin(dir, lockWait, [&] {
        return RecordingFinisher::finish(dir, RecordingFinisher::By::recovery, writeFile, failure);
    });
}

void RecordingFolder::abandoned(const fs::path& dir) {
    SessionLock::holding(dir, [&] {
        // Emptied through the folder itself, opened under its own name. A
        // meeting of ours (its manifest, or the stop's record) loses
        // everything; any other
        // (a folder put under the name) only what a start puts there before
        // anything else, and goes only when that leaves it empty.
        const auto folder = recordingFolder(dir, false);
        if (!folder) return;
        if (OurMeeting::is(folder)) {
            for (const auto& entry : folder.entriesNow()) folder.removeTree(entry.name);
        } else {
            for (const auto& entry : folder.entriesNow())
                if (platform::isTemporaryOf(entry.name, RecordingManifest::name)) folder.remove(entry.name);
            folder.remove(RecordingManifest::name);
            for (const char* name : reserveNames) folder.remove(name);
        }
        const platform::OpenFolder parent(dir.parent_path());
        if (parent.isEntryFor(dir.filename().string(), folder))
            parent.removeFolder(dir.filename().string());  // only while empty
    });
}

}  // namespace scribwell
