// The recording layer's file writes that recovery shares with a running
// recording: kept apart from the recorder so that what only lists or
// recovers sessions links no capture.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/SpaceReservation.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// Enough for any stop record: a few kilobytes, more with many capture restarts.
constexpr uint64_t reserveBytes = 64 * 1024;

}  // namespace

void RecordingSession::writeAtomically(const std::string& bytes, const fs::path& to) {
    platform::writeAtomicallyBeneath(to.parent_path(), to.filename().string(), bytes,
                                     {.keepExistingMode = false, .createParents = std::nullopt});
}

void RecordingSession::reserveRoom(const fs::path& reserve) {
    const platform::OpenFolder folder(reserve.parent_path());
    const std::string name = reserve.filename().string();
    platform::OpenFile file = folder.openForWriting(name, platform::OpenFolder::Write::createNew);
    if (!file) return;
    const bool reserved = platform::reserveSpace(file.fd(), off_t(reserveBytes)) == 0;
    file = platform::OpenFile();
    if (!reserved) folder.remove(name);
}

bool RecordingSession::writeIntoReserve(const fs::path& reserve, const std::string& bytes, const fs::path& to) {
    if (bytes.size() > reserveBytes) return false;
    const platform::OpenFolder folder(reserve.parent_path());
    const std::string name = reserve.filename().string();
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
    if (folder.rename(name, to.filename().string()) != 0) {
        // A full copy-on-write disk refuses a rename too. The record is on
        // the disk all the same, in the reserve, and the next start takes
        // it from there (see readManifest) as the stop it was.
        std::cerr << "the stop's record in " << reserve.parent_path().filename().string()
                  << " stays in the room set aside for it until there is room on the disk\n";
        return true;
    }
    if (int err = folder.sync())
        std::cerr << "couldn't flush the folder of " << to.string() << ": " << std::strerror(err) << "\n";
    return true;
}

void RecordingSession::reportMetaFailure(const std::string& error, const fs::path& dir) {
    std::cerr << "couldn't write meta.json in " << dir.filename().string() << ": " << error << "\n";
    postUserNotice({localised("Vesk: couldn't save the recording's details", "Vesky: не удалось сохранить сведения о записи"),
                    localised("The audio is kept and will be picked up again at the next launch. Is the disk full?",
                              "Звук сохранён, обработка продолжится при следующем запуске. Проверьте, не заполнен ли диск."),
                    dir});
}

}  // namespace scribwell
