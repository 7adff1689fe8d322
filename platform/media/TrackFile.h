#pragma once
// A recording's track: a PCM file (CAF, WAV or AIFF, by the file name's
// extension) written as its audio is captured, and read back as float
// samples. Samples on disk follow the file's encoding, while the caller
// hands over samples in the format the file was created with (its "handed
// format").
//
// A file written here brings its header up to date at most twice a second
// and when it is closed, so a process killed while recording leaves a file
// that reads up to its last half second; crash recovery makes the header
// agree with all the data on disk.
//
// A file created with `batched` holds what it is handed in a small batch,
// already in the file's sample layout, and writes it to the track about ten
// times a second in one write. Each delivery also goes, by a plain write,
// into a sidecar beside the track ("<track>.pending"), so a recorder killed
// at any point leaves every delivered frame either in the track or in the
// sidecar; `recoverPending` puts the sidecar's frames back where they
// belong. Every write to the disk is a call that returns its error (none
// goes through a mapping), so a full disk, copy-on-write ones included, is
// an error and never a signal.
//
// A track, its sidecar and recovery open their files beneath the track's
// folder (see OpenFolder): nothing is written through a link or into a pipe
// under a track's name, and a pipe in a sidecar's place holds up nobody.
//
// When the track cannot grow (a full disk), a batched file keeps what it
// holds, retries ten times a second, and does not keep what comes while the
// batch is full; every write meanwhile throws, so the caller knows. Once the
// track takes writes again, the frames that were not kept become silence
// before the next ones (one second at a time, at most `longestGap` a gap, as
// a gap in the capture is closed), so the track stays in time with the clock
// and with the other track. A file written directly does the same.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs/OpenFolder.h"

typedef struct sf_private_tag SNDFILE;

namespace platform {

class TrackFileError : public std::runtime_error {
public:
    explicit TrackFileError(const std::string& what, int errorNumber = 0) : std::runtime_error(what), errorNumber_(errorNumber) {}
    // The system's error number behind the failure (ENOSPC for a full disk), 0 when there is none.
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

// Samples on disk: signed integer linear PCM.
struct TrackEncoding {
    double sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitDepth = 16;  // 16, 24 or 32
    bool bigEndian = false;
};

// Samples as the caller hands them over (and reads them back): one buffer
// for all channels (interleaved) or one per channel.
struct TrackFormat {
    enum class Samples { float32, int16, int32 };
    Samples samples = Samples::float32;
    double sampleRate = 0;
    uint32_t channels = 0;
    bool interleaved = false;
    bool operator==(const TrackFormat&) const = default;
};

class TrackFile {
public:
    // Creates (replacing) a file, private to the user. Throws TrackFileError
    // (a batched file also when its sidecar finds no room on the disk).
    static std::unique_ptr<TrackFile> create(const std::filesystem::path& path, const TrackEncoding& encoding, const TrackFormat& handed,
                                             bool batched = false);
    // Opens a file for reading as float32, one buffer per channel. Throws TrackFileError.
    static std::unique_ptr<TrackFile> openForReading(const std::filesystem::path& path);
    ~TrackFile();
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;

    const TrackFormat& format() const { return format_; }
    const std::filesystem::path& path() const { return path_; }
    // Frames in the file (reading), or written so far.
    int64_t length() const { return length_; }
    int64_t framePosition() const { return position_; }
    // Frames handed to `write` that could not be kept (the disk was full);
    // they became silence in the track, except those a failed `close`
    // could keep neither in the track nor beside it, its last ones.
    int64_t framesDropped() const { return dropped_; }

    // How often at most a file being written rewrites its header.
    static constexpr std::chrono::milliseconds headerInterval{500};

    // How often at most a batched file writes its held frames to the track.
    static constexpr std::chrono::milliseconds batchInterval{100};

    // The most silence that takes the place of frames the disk could not
    // take, in one stretch; the same limit closes gaps in the capture.
    static constexpr std::chrono::seconds longestGap{600};

    // The sidecar a batched file keeps beside its track.
    static std::filesystem::path pendingPathFor(const std::filesystem::path& track);
    enum class PendingRecovery { none, applied, ignored };
    // Puts a killed writer's held frames back into its track: cuts the track
    // to where they belong, appends them and removes the sidecar. A damaged
    // sidecar, or anything but a regular file in its place, is removed and
    // the track left as it is; a sidecar whose track can't be written (odd,
    // or the write fails) is kept for another attempt. Safe to repeat. The
    // sidecar of a file still open for writing, in this process or another,
    // is left alone (`ignored`).
    static PendingRecovery recoverPending(const std::filesystem::path& track);

    // Appends `frames` frames in the handed format: `buffers` holds one
    // pointer when interleaved, else one per channel. Throws TrackFileError;
    // a batched file throws while its track can't be written, having kept
    // the frames that fit beside it.
    void write(const void* const* buffers, uint32_t frames);
    // Ends the writing (the destructor does it too, quietly): what the file
    // holds goes into the track, and what the track can't take waits in the
    // sidecar for `recoverPending`. Throws TrackFileError when the track did
    // not take everything; `framesDropped` then counts the frames kept
    // nowhere. A second call does nothing.
    void close();
    // Reads up to `capacity` frames, one buffer per channel; the frames
    // read (0 at the end). Throws TrackFileError.
    uint32_t read(float* const* channels, uint32_t capacity);

private:
    TrackFile() = default;
    SNDFILE* file_ = nullptr;
    std::filesystem::path path_;
    // The folder the track is in, where its sidecar is made and removed.
    OpenFolder folder_;
    TrackFormat format_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    bool writing_ = false;
    std::chrono::steady_clock::time_point headerWritten_;
    std::vector<float> scratch_;
    int64_t dropped_ = 0;
    // The track's descriptor (closed after the file library lets go of it),
    // where its samples begin, and the frames on the disk behind them.
    int trackFd_ = -1;
    uint64_t dataStart_ = 0;
    uint32_t bytesPerFrame_ = 0;
    int64_t inTrack_ = 0;
    // Why the last write to the track failed; clear once one succeeds.
    std::optional<int> failure_;
    // Silence still to be written for frames that were not kept, and all the
    // silence the open gap has been given.
    uint64_t owed_ = 0;
    uint64_t gapFrames_ = 0;
    std::vector<unsigned char> zeros_;

    struct Pending;
    std::unique_ptr<Pending> pending_;
    void openPending(const TrackEncoding& encoding);
    int64_t holdInPending(const void* const* buffers, int64_t frames);
    bool flushPending(bool updateHeader);
    void restartPending();
    void closePending();
    // The track may hold bytes past its last whole frame, from a write that
    // failed part-way, still to be cut off.
    bool untrimmed_ = false;
    // Appends bytes in the track's layout; a part written is taken back.
    bool writeToTrack(const unsigned char* bytes, uint64_t count);
    void takeBack();
    void trimTrack();
    void noteUnkept(int64_t frames);
    // Writes the silence owed; false when the track took not all of it.
    bool closeGap();
};

}  // namespace platform
