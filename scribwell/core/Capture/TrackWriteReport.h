#pragma once
// What a recorder says when its track can't be written: one line on standard
// error when writes start failing and one when they succeed again, never a
// line per buffer. The user hears of each cause once for a recording, in one
// notice that a later word of the same trouble replaces: a full disk (once
// for all the tracks that run out of room together, and not again when it
// finds a little room and fills once more); a disk that refuses the track
// for good (read-only); a disk too slow for the track's writer to keep up,
// once for all the tracks of a recording that fall behind (a slow disk
// tends to stay slow), never for frames a full or refusing disk lost, and
// never saying after a stop that the recording goes on. A recording that
// has stopped while its audio waits in memory for room on the disk is told
// once too, for all its tracks: the meeting is finished once there is room.
//
// One report per track, used by the thread that writes that track.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace platform {
class TrackFile;
}  // namespace platform

namespace scribwell {

class TrackWriteReport {
public:
    // The causes the user hears of once for a meeting's folder (tellOnce).
    static constexpr const char* fullCause = "disk full";
    static constexpr const char* readOnlyCause = "disk read-only";
    static constexpr const char* refusedCause = "disk refuses";
    // Whether the user has heard of the disk of the meeting in `folder`
    // (full, read-only, refusing): a write there that fails for the same
    // cause is told by that notice, not by another.
    static bool diskToldOf(const std::filesystem::path& folder);

    // `label` names the track in the lines ("mic", "system"); `track` is its file.
    TrackWriteReport(std::string label, std::filesystem::path track);
    ~TrackWriteReport();
    TrackWriteReport(const TrackWriteReport&) = delete;
    TrackWriteReport& operator=(const TrackWriteReport&) = delete;

    // The track was made at `track` (a writer that makes its own track
    // learns its place only then).
    void placedAt(std::filesystem::path track) { track_ = std::move(track); }
    // A write of `file` failed with `error`.
    void failed(const std::exception& error, const platform::TrackFile& file);
    // The track (or the folder it goes in) can't be made yet: the disk has
    // no room. What is handed over waits in memory meanwhile.
    void noRoomToBegin();
    // A write of `file` succeeded.
    void succeeded(const platform::TrackFile& file);
    // `frames` could not wait for a disk that did not keep up: silence takes
    // their place in the track. `afterTheEnd`: the recording had stopped
    // when they were handed over.
    void fellBehind(int64_t frames, bool afterTheEnd);
    // The writer has written everything it held again.
    void caughtUp(const platform::TrackFile& file);
    // The writing has ended while what the writer holds waits in memory for
    // room on the disk.
    void waitsForRoomAfterTheEnd();
    // Whether a track in `folder` waits so now: its writing has ended, and
    // what its writer holds waits for room.
    static bool waitsForRoom(const std::filesystem::path& folder);
    // Whether any track of this process holds audio in memory for a full
    // disk now, while it records or after its end.
    static bool anyWaitsForRoom();
    // The track is closed: it waits for nothing any more.
    void closed();

private:
    std::string label_;
    std::filesystem::path track_;
    bool failing_ = false;
    bool outOfSpace_ = false;
    int64_t droppedBefore_ = 0;
    bool behind_ = false;
    int64_t behindFrames_ = 0;
    // Said that the track waits for room after the end (once for the
    // writer's life), and counted as waiting now.
    bool toldWaiting_ = false;
    bool waitingNow_ = false;
    void stopWaiting();
};

}  // namespace scribwell
