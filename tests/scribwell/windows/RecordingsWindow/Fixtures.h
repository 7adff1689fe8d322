#pragma once
// Session folders for the recordings window's tests, written the way the
// recorder and the pipeline write them.
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/SessionInventory.h"

namespace testsupport {
class PulseServer;
}

namespace fixtures {

using Item = scribwell::SessionInventory::Item;

// Starts the process's private sound server, once; false when there is
// no PulseAudio to start. Every test that may play sound calls it first.
bool soundServer();
// That server, once soundServer() said it is there.
testsupport::PulseServer& theSoundServer();

// A time from "2025-03-04T09:00:00Z".
scribwell::SystemTime at(const std::string& iso);

// An inventory item as the window receives it.
Item item(const std::string& name, std::optional<std::string> started = std::nullopt,
          std::optional<double> duration = std::nullopt);

struct Session {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> started;  // ISO; testsupport::recordStarted when not given
    double duration = 1800;
    std::optional<std::string> project;
    bool transcript = true;
    int voices = 2;
    bool summary = true;
    std::optional<std::string> notes;
    std::string extraMeta;  // more members of "meta.json", with a leading comma
};

// Writes a session folder under `root` and returns it.
std::filesystem::path write(const std::filesystem::path& root, const Session& session);
// A stereo AAC file of a 440 Hz tone, `seconds` long.
void tone(const std::filesystem::path& file, double seconds);
// A recorder's mono track (16-bit CAF, 48 kHz) of a tone at `hertz`.
void track(const std::filesystem::path& file, double seconds, double hertz);
// A WAV file whose header declares `rate` and `channels`, as a file copied
// or synced into a meeting folder may: a short stretch of silence.
void declaredWav(const std::filesystem::path& file, uint32_t rate, uint16_t channels);
// "2025-03-04T09:00:00Z" for a time `days` days before today at `hour`:`minute` local time.
std::string localTime(int days, int hour, int minute);

// A transcript of `voices` voices taking turns, `lines` lines in all.
std::string transcriptJson(int voices, int lines, int64_t stepMs = 4000);

// Turns the event loop a few times, so queued work and layouts are done.
void settle();

// Closes the next alert the window shows, after a picture of it in both looks.
void pictureAlertThenClose(const QString& name);

}  // namespace fixtures
