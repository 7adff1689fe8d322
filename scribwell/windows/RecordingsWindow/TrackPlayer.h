#pragma once
// One audio file played through the program's own connection to the sound
// server (PulseConnection::shared), as the player bar plays each file of a
// meeting. A thread of its own decodes the file a little ahead of what
// sounds; the connection's event thread takes the decoded audio from there,
// so neither it nor the window thread ever waits for the disk. A faster pace
// shortens the sound and keeps its pitch (voices sound as they were). The
// stream is
// made at the first play and goes with the player: the process holds no
// connection to the server but its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace platform {
class PulsePlayStream;
}

namespace scribwell {

class TrackPlayer {
public:
    // ended: played to the end of the file; unreadable: the file could not
    // be read on; silenced: the sound server ended the stream.
    enum class Event { ended, unreadable, silenced };
    // Called on the sound server's event thread, never after the player is gone.
    using EventHandler = std::function<void(Event)>;

    // Opens the file (beneath its folder). Throws MediaError.
    TrackPlayer(const std::filesystem::path& file, EventHandler onEvent);
    ~TrackPlayer();
    TrackPlayer(const TrackPlayer&) = delete;
    TrackPlayer& operator=(const TrackPlayer&) = delete;

    // Plays from the position; false when the sound server can't be
    // reached (then nothing plays).
    bool play();
    void pause();
    bool isPlaying() const;
    // Where the sound goes on from, in seconds of the file (within it).
    void setPosition(double seconds);
    // Where in the file the sound stands as heard, in seconds: what the
    // sound server has played, not what was handed to it. It stands still
    // while paused, so play goes on from what was last heard.
    double position() const;
    // The pace: 1 as recorded, 2 twice as fast, at the same pitch. It goes
    // on from what was last heard.
    void setRate(double rate);

private:
    // Lets go of a stream the sound server ended.
    void dropFailedStream();

    struct Feed;
    std::shared_ptr<Feed> feed_;
    std::shared_ptr<platform::PulsePlayStream> stream_;
    EventHandler onEvent_;
    double rate_ = 1.0;
};

}  // namespace scribwell
