// The recording layer's file writes that recovery shares with a running
// recording: kept apart from the recorder so that what only lists or
// recovers sessions links no capture.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "scribwell/Recording/RecordingSession.h"
#include "scribwell/Sessions/Uuid.h"
#include "scribwell/Support/InterfaceLanguage.h"
#include "scribwell/Support/UserNotice.h"

namespace scribwell {
namespace fs = std::filesystem;

// Replaces a file so that a reader sees either the old content or the whole new one: the bytes go
// to a temporary file, are flushed, and only then renamed over the target. Failures up to and
// including the rename remove the temporary file and throw std::system_error.
void RecordingSession::durableWrite(const std::string& bytes, const fs::path& to) {
    // It sits in the target's own folder because a rename can't cross file systems.
    fs::path temp = to.parent_path() / ("." + to.filename().string() + "." + newUuidText() + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "couldn't create " + temp.string());
    // The error number is passed in as an argument, so it is read before close and unlink can
    // change errno.
    auto fail = [&](int err, const std::string& what) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw std::system_error(err, std::generic_category(), what + " " + temp.string());
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "couldn't write");
        }
        // A write may take only part of the bytes; the loop goes on from there.
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno, "couldn't flush");
    int closing = ::close(fd);
    // Cleared before the check so that fail() doesn't close the descriptor a second time.
    fd = -1;
    if (closing != 0) fail(errno, "couldn't close");
    if (::rename(temp.c_str(), to.c_str()) != 0) {
        int err = errno ? errno : EIO;
        ::unlink(temp.c_str());
        throw std::system_error(err, std::generic_category(), "couldn't rename over " + to.string());
    }
    // The rename itself reaches the disk with the folder.
    int dirFd = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Flushing the folder is best effort: the new file is already in place, so errors here are not
    // reported.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// The technical error goes to standard error only; the user sees a general notice that carries the
// folder.
void RecordingSession::reportMetaFailure(const std::string& error, const fs::path& dir) {
    std::cerr << "couldn't write meta.json in " << dir.filename().string() << ": " << error << "\n";
    postUserNotice({localised("Vesk: couldn't save the recording's details", "Vesky: не удалось сохранить сведения о записи"),
                    localised("The audio is kept and will be picked up again at the next launch. Is the disk full?",
                              "Звук сохранён, обработка продолжится при следующем запуске. Проверьте, не заполнен ли диск."),
                    dir});
}

}  // namespace scribwell
