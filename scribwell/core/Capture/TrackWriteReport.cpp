#include "scribwell/core/Capture/TrackWriteReport.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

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

void beginOutOfSpace(const std::filesystem::path& folder) {
    {
        std::lock_guard lock(fullMutex);
        if (tracksOutOfSpace++ > 0) return;
    }
    postUserNotice({localised("Vesk: the disk is full", "Vesky: диск заполнен"),
                    localised("The recording can't be saved until some space is freed. What was recorded so far is kept, "
                              "and recording goes on by itself once there is room.",
                              "Запись не сохраняется, пока не освободится место на диске. Уже записанное сохранено, "
                              "запись продолжится сама, как только место появится."),
                    folder, std::nullopt});
}

void endOutOfSpace() {
    std::lock_guard lock(fullMutex);
    if (tracksOutOfSpace > 0) --tracksOutOfSpace;
}

}  // namespace

TrackWriteReport::TrackWriteReport(std::string label, std::filesystem::path track)
    : label_(std::move(label)), track_(std::move(track)) {}

TrackWriteReport::~TrackWriteReport() {
    if (outOfSpace_) endOutOfSpace();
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
    }
}

void TrackWriteReport::succeeded(const platform::TrackFile& file) {
    if (!failing_) return;
    failing_ = false;
    if (outOfSpace_) {
        outOfSpace_ = false;
        endOutOfSpace();
    }
    std::string line = label_ + ": the track is written again";
    const int64_t lost = file.framesDropped() - droppedBefore_;
    const double rate = formatOf(file).sampleRate;
    if (lost > 0 && rate > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(lost) / rate);
        line += std::string(" (") + seconds + " s could not be kept meanwhile)";
    }
    captureLog(line);
}

}  // namespace scribwell
