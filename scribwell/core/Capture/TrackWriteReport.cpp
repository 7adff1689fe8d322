#include "scribwell/core/Capture/TrackWriteReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Capture/CaptureLog.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace scribwell {
namespace {

// Tracks of this process that are out of room right now: the user hears of
// a full disk when the first of them runs out, not again for the others.
std::mutex fullMutex;
int tracksOutOfSpace = 0;

// Counts a track into one of those sets; true for the first.
bool enter(int& tracks) {
    std::lock_guard lock(fullMutex);
    return tracks++ == 0;
}

void leave(int& tracks) {
    std::lock_guard lock(fullMutex);
    if (tracks > 0) --tracks;
}

// What the user is told of a meeting's disk goes in one notice, which a
// later word of the same trouble replaces.
std::string diskNotice(const std::filesystem::path& folder) { return "disk:" + folder.lexically_normal().string(); }

void beginOutOfSpace(const std::filesystem::path& folder) {
    // Once for the tracks that run out of room together, and once for a
    // recording: a disk that finds a little room for a moment and fills
    // again is the same cause.
    const bool first = enter(tracksOutOfSpace);
    if (!tellOnce(TrackWriteReport::fullCause, folder) || !first) return;
    postUserNotice({localised("Vesk: the disk is full", "Vesky: диск заполнен"),
                    localised("The recording can't be saved until some space is freed. What was recorded so far is kept, "
                              "and recording goes on by itself once there is room.",
                              "Запись не сохраняется, пока не освободится место на диске. Уже записанное сохранено, "
                              "запись продолжится сама, как только место появится."),
                    folder, diskNotice(folder)});
}

// A disk that refuses the track for another reason than room: the audio
// from then on is lost (and counted), and the user hears why, once for a
// recording.
void beginRefused(const std::filesystem::path& folder, int err) {
    if (err == EROFS) {
        if (!tellOnce(TrackWriteReport::readOnlyCause, folder)) return;
        postUserNotice({localised("Vesk: the disk is read-only", "Vesky: диск только для чтения"),
                        localised("The disk holding the recording (" + folder.parent_path().string() +
                                      ") has become read-only, often after a disk error, so the recording can't be saved: "
                                      "what it records from now on is lost. What reached the disk before is kept, though a disk error "
                                      "may take its last seconds too. Stop the recording and check the disk.",
                                  "Диск с записью (" + folder.parent_path().string() +
                                      ") стал доступен только для чтения, обычно после ошибки диска, и запись не сохраняется: "
                                      "всё, что записывается теперь, теряется. То, что успело попасть на диск, сохранено, хотя ошибка "
                                      "диска может унести и последние секунды. Остановите запись и проверьте диск."),
                        folder, diskNotice(folder)});
        return;
    }
    if (!tellOnce(TrackWriteReport::refusedCause, folder)) return;
    postUserNotice({localised("Vesk: the recording can't be written", "Vesky: запись не сохраняется"),
                    localised("The disk refuses the recording (" + std::string(std::strerror(err)) +
                                  "): what it records from now on is lost. What was written before is kept.",
                              "Диск не принимает запись (" + std::string(std::strerror(err)) +
                                  "): всё, что записывается теперь, теряется. Записанное раньше сохранено."),
                    folder, diskNotice(folder)});
}

// A disk too slow for the recording: once for a recording, whichever of its
// tracks falls behind and however often (a slow disk tends to stay slow).
// A full or refusing disk is told as that, not as a slow one; once the
// recording has stopped, nothing says that it goes on.
void beginBehind(const std::filesystem::path& folder, bool afterTheEnd) {
    if (noticeTold(TrackWriteReport::fullCause, folder) || noticeTold(TrackWriteReport::readOnlyCause, folder) ||
        noticeTold(TrackWriteReport::refusedCause, folder))
        return;
    {
        std::lock_guard lock(fullMutex);
        if (tracksOutOfSpace > 0) return;
    }
    if (!tellOnce("slow", folder)) return;
    postUserNotice({localised("Vesk: the disk is too slow", "Vesky: диск не успевает"),
                    afterTheEnd ? localised("The disk did not keep up with the recording, so some of its audio became silence. "
                                            "The meeting's record says how much was lost.",
                                            "Диск не успевал за записью, и часть звука заменена тишиной. "
                                            "В сведениях о встрече сказано, сколько потеряно.")
                                : localised("The disk did not keep up with the recording, so some of its audio became silence. "
                                            "Recording goes on, and the meeting's record says how much was lost.",
                                            "Диск не успевал за записью, и часть звука заменена тишиной. Запись продолжается, "
                                            "а в сведениях о встрече сказано, сколько потеряно."),
                    folder, diskNotice(folder)});
}

// The folders of tracks whose recording has stopped while their audio waits
// in memory for room, once for each such track; and the folders the user
// has heard of it for: once for a recording, whichever of its tracks waits
// and however often.
std::multiset<std::string> foldersWaiting;
std::set<std::string> foldersTold;

std::string folderKey(const std::filesystem::path& folder) { return folder.lexically_normal().string(); }

void beginWaiting(const std::filesystem::path& folder) {
    {
        std::lock_guard lock(fullMutex);
        if (!foldersTold.insert(folderKey(folder)).second) return;
    }
    postUserNotice({localised("Vesk: the recording waits for room on the disk", "Vesky: запись ждёт места на диске"),
                    localised("The recording has stopped, and its last part is kept in memory until some space is freed. "
                              "The meeting is saved by itself then; keep Vesk running until it is.",
                              "Запись остановлена, её последняя часть хранится в памяти, пока не освободится место на диске. "
                              "Тогда встреча сохранится сама; до этого не закрывайте Vesky."),
                    folder, diskNotice(folder)});
}

std::string secondsText(int64_t frames, double rate) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
    return seconds;
}

}  // namespace

TrackWriteReport::TrackWriteReport(std::string label, std::filesystem::path track)
    : label_(std::move(label)), track_(std::move(track)) {}

TrackWriteReport::~TrackWriteReport() { closed(); }

void TrackWriteReport::closed() {
    if (outOfSpace_) {
        outOfSpace_ = false;
        leave(tracksOutOfSpace);
    }
    stopWaiting();
}

bool TrackWriteReport::diskToldOf(const std::filesystem::path& folder) {
    for (const char* cause : {fullCause, readOnlyCause, refusedCause})
        if (noticeTold(cause, folder)) return true;
    return false;
}

bool TrackWriteReport::anyWaitsForRoom() {
    std::lock_guard lock(fullMutex);
    return tracksOutOfSpace > 0 || !foldersWaiting.empty();
}

void TrackWriteReport::stopWaiting() {
    if (!waitingNow_) return;
    waitingNow_ = false;
    std::lock_guard lock(fullMutex);
    if (const auto at = foldersWaiting.find(folderKey(track_.parent_path())); at != foldersWaiting.end()) foldersWaiting.erase(at);
}

bool TrackWriteReport::waitsForRoom(const std::filesystem::path& folder) {
    std::lock_guard lock(fullMutex);
    return foldersWaiting.count(folderKey(folder)) > 0;
}

void TrackWriteReport::failed(const std::exception& error, const platform::TrackFile& file) {
    const auto* fileError = dynamic_cast<const platform::TrackFileError*>(&error);
    const int err = fileError ? fileError->errorNumber() : 0;
    const bool full = err == ENOSPC || err == EDQUOT;
    if (!failing_) {
        failing_ = true;
        droppedBefore_ = file.framesDropped();
        captureLog(label_ + ": track write failed: " + error.what());
    }
    if (full && !outOfSpace_) {
        outOfSpace_ = true;
        beginOutOfSpace(track_.parent_path());
    } else if (!full && err != 0) {
        beginRefused(track_.parent_path(), err);
    }
}

void TrackWriteReport::noRoomToBegin() {
    if (outOfSpace_) return;
    // Until the track's first write goes in.
    failing_ = true;
    outOfSpace_ = true;
    captureLog(label_ + ": no room on the disk to begin the track — its audio waits in memory until there is");
    beginOutOfSpace(track_.parent_path());
}

void TrackWriteReport::succeeded(const platform::TrackFile& file) {
    if (!failing_) return;
    failing_ = false;
    stopWaiting();
    if (outOfSpace_) {
        outOfSpace_ = false;
        leave(tracksOutOfSpace);
    }
    std::string line = label_ + ": the track is written again";
    const int64_t lost = file.framesDropped() - droppedBefore_;
    const double rate = formatOf(file).sampleRate;
    if (lost > 0 && rate > 0) line += " (" + secondsText(lost, rate) + " s could not be kept meanwhile)";
    captureLog(line);
}

void TrackWriteReport::fellBehind(int64_t frames, bool afterTheEnd) {
    behindFrames_ += frames;
    if (behind_) return;
    behind_ = true;
    captureLog(label_ + ": the disk does not keep up with the track — audio that could not wait becomes silence");
    if (!outOfSpace_ && !failing_) beginBehind(track_.parent_path(), afterTheEnd);
}

void TrackWriteReport::waitsForRoomAfterTheEnd() {
    if (waitingNow_) return;
    waitingNow_ = true;
    {
        std::lock_guard lock(fullMutex);
        foldersWaiting.insert(folderKey(track_.parent_path()));
    }
    if (toldWaiting_) return;
    toldWaiting_ = true;
    captureLog(label_ + ": the recording has stopped; what it holds waits in memory for room on the disk");
    beginWaiting(track_.parent_path());
}

void TrackWriteReport::caughtUp(const platform::TrackFile& file) {
    if (!behind_) return;
    behind_ = false;
    captureLog(label_ + ": the track keeps up again (" + secondsText(behindFrames_, formatOf(file).sampleRate) +
               " s could not be kept meanwhile)");
    behindFrames_ = 0;
}

}  // namespace scribwell
