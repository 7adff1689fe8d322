// The recording layer's file writes that recovery shares with a running
// recording: kept apart from the recorder so that what only lists or
// recovers sessions links no capture.
#include <iostream>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Capture/TrackWriteReport.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace scribwell {
namespace fs = std::filesystem;

void RecordingSession::writeAtomically(const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
    folder.writeAtomically(name, bytes, {.keepExistingMode = false, .createParents = std::nullopt});
}

void RecordingSession::reportMetaFailure(const std::string& error, const fs::path& dir) {
    std::cerr << "couldn't write " << recordName << " in " << dir.filename().string() << ": " << error << "\n";
    // A disk the user has heard of already (full, read-only) is one cause:
    // its notice says what becomes of the meeting.
    if (TrackWriteReport::diskToldOf(dir)) return;
    postUserNotice({localised("Vesk: couldn't save the recording's details", "Vesky: не удалось сохранить сведения о записи"),
                    localised("The audio is kept and will be picked up again at the next launch. Is the disk full?",
                              "Звук сохранён, обработка продолжится при следующем запуске. Проверьте, не заполнен ли диск."),
                    dir});
}

}  // namespace scribwell
