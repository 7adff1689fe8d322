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
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {
class PulsePlayStream;
}

namespace scribwell {

class TrackPlayer {
public:
    // ended: played to the end of the file; unreadable: the file could not
    // be read on; silenced: the sound server ended the stream.
    enum class Event { ended, unreadable, silenced };
    // Called on the sound server's event thread, never once the player is
    // gone (nor for a stream it let go of).
    using EventHandler = std::function<void(Event)>;

    // A file whose header declares what no recording has (a rate or a
    // channel count the sound server can't play): it is not played. The
    // text says so to the user, naming the file.
    class Refused : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // The sample rates and channel counts a track may declare: those the
    // sound server plays. Below the lowest rate no recording is made, and
    // the stretch that keeps the pitch needs it.
    static constexpr double lowestRate = 4000, highestRate = 384000;
    static constexpr int mostChannels = 32;
    // What is decoded ahead of the sound at most, in bytes, whatever the
    // rate and channels.
    static constexpr size_t aheadBytes = size_t{16} << 20;

    // Opens the file (beneath its folder). Throws MediaError, or Refused.
    TrackPlayer(const std::filesystem::path& file, EventHandler onEvent);
    // Returns at once: the stream is ended and the decoding thread stops on
    // their own (counted work, which the end of the process waits for).
    ~TrackPlayer();
    TrackPlayer(const TrackPlayer&) = delete;
    TrackPlayer& operator=(const TrackPlayer&) = delete;

    // Plays from the position; false when the sound server can't be
    // reached or does not take the stream (then nothing plays, and
    // `playFailure` says why).
    bool play();
    // Why the file could not be read on (its decoding failed part-way);
    // empty while it reads.
    std::string unreadable() const;
    // Why the last play failed, for the user; empty after one that worked.
    const std::string& playFailure() const { return playFailure_; }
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
    struct Listener;
    std::shared_ptr<Feed> feed_;
    std::shared_ptr<platform::PulsePlayStream> stream_;
    std::shared_ptr<Listener> listener_;  // the stream's
    EventHandler onEvent_;
    double rate_ = 1.0;
    std::string playFailure_;
};

}  // namespace scribwell
