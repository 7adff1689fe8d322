#pragma once
// A room in which the microphone hears the speakers, for tests of how the
// two tracks line up: the speakers (a sink of their own at 48 kHz, as most
// desktops run theirs, made the default output) play a noise that never
// repeats, and the microphone is a source that remaps their monitor
// ("room", made the default input), so both tracks receive the very same
// samples and where one holds a sound in the other says how far apart they
// truly began. Laid out `combined`, the speakers also sit under a combined
// sink with a second sink ("other"), as on a machine that plays to two
// devices: the microphone then delivers its audio a fragment later than
// the speakers' monitor does. Laid out `combinedOutput`, the combined sink
// ("both") is also the default output and the noise is played to it, as a
// machine that plays everything to two devices does: the computer's sound
// is then recorded from the combined sink's monitor, and the room is set up
// as its playing begins (a combined sink tells too little latency, or none,
// through its first second of playing). Undone (player stopped, modules unloaded, the
// server's own speakers and microphone the defaults again) when it goes.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "tests/support/PulseServer.h"

namespace testsupport {

class SpeakerRoom {
public:
    enum class Layout { plain, combined, combinedOutput };
    // The noise lasts `seconds`; its file is written into `folder`.
    SpeakerRoom(PulseServer& server, Layout layout, const std::filesystem::path& folder, double seconds = 180);
    ~SpeakerRoom();
    SpeakerRoom(const SpeakerRoom&) = delete;
    SpeakerRoom& operator=(const SpeakerRoom&) = delete;

    static constexpr const char* speakers = "roomspeakers";
    static constexpr const char* microphone = "room";
    static constexpr const char* combinedSink = "both";

private:
    PulseServer& server_;
    std::vector<unsigned> modules_;
    pid_t player_ = -1;
};

// How far apart, in seconds, the sound server's own account may place two
// streams that hear the same samples: one of its blocks (a null sink's
// monitor now and then holds one back from a stream without counting it).
constexpr double oneServerBlock = 0.015;
// How far apart it may place them when one of the streams is of a combined
// sink that has just begun to play: it tells too little latency through
// its first second, and an account that changes later by less than a block
// and a half can't be told from a block held back.
constexpr double twoServerBlocks = 0.030;

// `seconds` of a noise that never repeats, as the room's speakers play it:
// raw 16-bit mono samples at 48 kHz.
void writeNoise(const std::filesystem::path& path, double seconds);

// How many frames into `b` the sound that begins `a` lies: a[i] is b[i +
// lag] (negative when `a` began first). Both at the same rate; the lag is
// looked for up to `most` frames either way, and found from half a second
// of `a` a little after its start, or a little further on where the two
// share no sound yet, or from a tenth of a second where they are alike only
// that long. Nothing when no lag makes them alike.
std::optional<long> soundLag(const std::vector<float>& a, const std::vector<float>& b, long most);

}  // namespace testsupport
