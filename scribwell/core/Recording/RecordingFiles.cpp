// The recording layer's file writes that recovery shares with a running
// recording: kept apart from the recorder so that what only lists or
// recovers sessions links no capture.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/SpaceReservation.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// Enough for any stop record: a few kilobytes, more with many capture restarts.
constexpr off_t reserveBytes = 64 * 1024;

void syncFolder(const fs::path& dir) {
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace

void RecordingSession::writeAtomically(const std::string& bytes, const fs::path& to) {
    platform::writeFileAtomically(to, bytes, {.keepExistingMode = false, .createParents = std::nullopt});
}

void RecordingSession::reserveRoom(const fs::path& reserve) {
    int fd = ::open(reserve.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::privateFileMode);
    if (fd < 0) return;
    const bool reserved = platform::reserveSpace(fd, reserveBytes) == 0;
    ::close(fd);
    if (!reserved) ::unlink(reserve.c_str());
}

bool RecordingSession::writeIntoReserve(const fs::path& reserve, const std::string& bytes, const fs::path& to) {
    if (bytes.size() > static_cast<size_t>(reserveBytes)) return false;
    int fd = ::open(reserve.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // Either the whole new manifest takes the old one's place, or the old one stays.
    if (!ok || ::rename(reserve.c_str(), to.c_str()) != 0) return false;
    syncFolder(to.parent_path());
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
