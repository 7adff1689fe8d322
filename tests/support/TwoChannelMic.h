#pragma once
// A two-channel microphone for tests on a private server: a player plays a
// steady tone into a two-channel null sink of its own, whose monitor is
// remapped into a source (a sink's monitor never passes for a microphone),
// made the default input. Each channel carries the tone at its own gain,
// so the second can be the first turned over, as in a microphone wired the
// other way round. Undone (player stopped, modules unloaded, the server's
// "mic" the default input again) when it goes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PulseServer.h"

namespace testsupport {

class TwoChannelMic {
public:
    // The tone's file (`seconds` long, at 48 kHz) is written into `folder`.
    TwoChannelMic(PulseServer& server, const std::string& name, const std::filesystem::path& folder, double frequency,
                  float firstGain, float secondGain, double seconds = 20);
    ~TwoChannelMic();
    TwoChannelMic(const TwoChannelMic&) = delete;
    TwoChannelMic& operator=(const TwoChannelMic&) = delete;

    // The player is heard in the sink: the source carries the tone.
    bool playing() const;

private:
    PulseServer& server_;
    std::string name_;
    std::vector<unsigned> modules_;
    pid_t player_ = -1;
};

}  // namespace testsupport
