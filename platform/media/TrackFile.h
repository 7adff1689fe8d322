#pragma once
// A recording's track: a PCM file (CAF, WAV or AIFF, by the file name's
// extension) written as its audio is captured, and read back as float
// samples. Samples on disk follow the file's encoding, while the caller
// hands over samples in the format the file was created with (its "handed
// format").
//
// A track being written brings its header up to date at most twice a second
// and when it is closed, so a process killed while recording leaves a file
// that reads up to its last half second; crash recovery makes the header
// agree with all the data on disk.
//
// The track writes its audio itself: each `write` converts what it is
// handed into the file's own sample layout and puts it at the track's end
// in one positioned write. The file library only makes the header and
// brings it up to date; where audio lands never depends on it, so a header
// update that fails (a full copy-on-write disk) leaves the header as it was
// and moves nothing.
//
// A track created `withSidecar` also keeps a sidecar beside it
// ("<track>.pending"), with room set aside on the disk, for what the track
// refuses: frames the disk has no room for wait there (and in memory) until
// the track takes them again, and a recorder killed meanwhile leaves them
// there for `recoverPending`. While the track takes its writes, the sidecar
// is not written at all. Every write to the disk is a call that returns its
// error (none goes through a mapping), so a full disk, copy-on-write ones
// included, is an error and never a signal.
//
// A track, its sidecar and recovery open their files beneath the track's
// folder (see OpenFolder): nothing is written through a link or into a pipe
// under a track's name, and a pipe in a sidecar's place holds up nobody.
//
// While the track refuses writes, it is tried again at most ten times a
// second; what comes meanwhile waits in the sidecar while it has room, and
// is otherwise not kept, and every write meanwhile throws, so the caller
// knows (`writeSome` instead leaves what neither takes to its caller, who
// may hold it until there is room). Once the track takes writes again,
// what waited goes in first, and the frames that were not kept become
// silence before the next ones (one second at a time, at most `longestGap`
// a gap, as a gap in the capture is closed), so the track stays in time
// with the clock and with the other track.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // (one with a sidecar also when the sidecar finds no room on the disk).
    static std::unique_ptr<TrackFile> create(const std::filesystem::path& path, const TrackEncoding& encoding, const TrackFormat& handed,
                                             bool withSidecar = false);
    // The same for the file `name` (one name) made in a folder already
    // open, wherever that folder stands now: nothing is made under another
    // folder that comes to have the folder's name. The track is named, in
    // its `path` and its errors, by the folder's own name.
    static std::unique_ptr<TrackFile> create(const OpenFolder& folder, std::string_view name, const TrackEncoding& encoding,
                                             const TrackFormat& handed, bool withSidecar = false);
    // Opens a file for reading as float32, one buffer per channel. Throws TrackFileError.
    static std::unique_ptr<TrackFile> openForReading(const std::filesystem::path& path);
    // The same for the file `name` beneath a folder already open.
    static std::unique_ptr<TrackFile> openForReading(const OpenFolder& folder, std::string_view name);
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
    // Frames the track itself holds now.
    int64_t framesInTrack() const { return inTrack_; }
    // Frames that wait beside the track, in its sidecar, for recovery to put
    // them in: what a `close` that could not write them left there.
    int64_t framesHeldBeside() const { return heldBeside_; }

    // How often at most a file being written rewrites its header.
    static constexpr std::chrono::milliseconds headerInterval{500};

    // How often at most a track that refused a write is tried again.
    static constexpr std::chrono::milliseconds retryInterval{100};

    // The most silence that takes the place of frames the disk could not
    // take, in one stretch; the same limit closes gaps in the capture.
    static constexpr std::chrono::seconds longestGap{600};

    // The sidecar a track keeps beside it.
    static std::filesystem::path pendingPathFor(const std::filesystem::path& track);
    enum class PendingRecovery { none, applied, ignored };
    // Puts a killed writer's held frames back into its track: cuts the track
    // to where they belong, appends them and removes the sidecar. A damaged
    // sidecar, or anything but a regular file in its place, is removed and
    // the track left as it is; a sidecar whose track can't be written (odd,
    // or the write fails) is kept for another attempt. Safe to repeat. The
    // sidecar of a file still open for writing, in this process or another,
    // is left alone (`ignored`). `finish`, when given, runs once the frames
    // are in and before the sidecar goes (a header to put right, say): when
    // it fails, the sidecar stays for another attempt (`ignored`), its
    // frames already in place and written there again then.
    static PendingRecovery recoverPending(const std::filesystem::path& track, const std::function<bool()>& finish = {});
    // The same for the track `name` of a folder already open: every file
    // it touches is that folder's.
    static PendingRecovery recoverPending(const OpenFolder& folder, std::string_view name,
                                          const std::function<bool()>& finish = {});

    // Appends `frames` frames in the handed format: `buffers` holds one
    // pointer when interleaved (or mono), else one per channel (float
    // samples only). Throws TrackFileError while the track can't be written,
    // having kept the frames that fit beside it.
    void write(const void* const* buffers, uint32_t frames);
    // Appends as many of `frames` as the track, or its sidecar, takes now and
    // says how many: the first of them, in order. The rest are the caller's
    // to hand over again (a writer that holds them in memory until the disk
    // has room), never counted as not kept. While the track refuses, it is
    // tried again at most once a `retryInterval`, and `refusal` says why.
    uint32_t writeSome(const void* const* buffers, uint32_t frames);
    // Why the track refuses writes now (ENOSPC for a full disk); nothing
    // while it takes them.
    std::optional<int> refusal() const { return failure_; }
    // Ends the writing (the destructor does it too, quietly): what waits
    // beside the track goes in, and the header follows the audio. What the
    // track can't take stays in the sidecar for `recoverPending`, and so
    // does an empty sidecar when only the header could not be brought up to
    // date, so that the next fold of held frames repairs it. Throws
    // TrackFileError when the track did not take everything; `framesDropped`
    // then counts the frames kept nowhere. A second call does nothing.
    void close();
    // Reads up to `capacity` frames, one buffer per channel; the frames
    // read (0 at the end). Throws TrackFileError.
    uint32_t read(float* const* channels, uint32_t capacity);

private:
    TrackFile() = default;
    // A track made as `name` in `folder`, which it keeps.
    static std::unique_ptr<TrackFile> make(OpenFolder folder, std::string_view name, const TrackEncoding& encoding, const TrackFormat& handed,
                                           bool withSidecar);
    // A track opened for reading from its open file (`path` names it).
    static std::unique_ptr<TrackFile> reading(OpenFile track, const std::filesystem::path& path);
    // Makes the header and brings it up to date; no audio goes through it.
    SNDFILE* file_ = nullptr;
    std::filesystem::path path_;
    // The folder the track is in, where its sidecar is made and removed.
    OpenFolder folder_;
    TrackFormat format_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    bool writing_ = false;
    std::chrono::steady_clock::time_point headerWritten_;
    // Frames the header counted at its last update, and whether that
    // update reached the disk.
    int64_t headerFrames_ = 0;
    bool headerCurrent_ = true;
    std::vector<float> scratch_;
    std::vector<unsigned char> bytes_;
    int64_t dropped_ = 0;
    int64_t heldBeside_ = 0;
    // The track's descriptor (closed after the file library lets go of it),
    // where its samples begin, their layout, and the frames on the disk.
    int trackFd_ = -1;
    uint64_t dataStart_ = 0;
    uint32_t sampleBytes_ = 2;
    bool bigEndian_ = false;
    uint32_t bytesPerFrame_ = 0;
    int64_t inTrack_ = 0;
    // Why the last write to the track failed, and when it was tried; clear
    // once the track takes writes again.
    std::optional<int> failure_;
    std::chrono::steady_clock::time_point lastTry_;
    // Silence still to be written for frames that were not kept, and all the
    // silence the open gap has been given.
    uint64_t owed_ = 0;
    uint64_t gapFrames_ = 0;
    std::vector<unsigned char> zeros_;

    struct Pending;
    std::unique_ptr<Pending> pending_;
    void openPending(const TrackEncoding& encoding);
    // Keeps what the track refused beside it, as far as there is room; the
    // frames kept.
    int64_t holdInPending(const unsigned char* bytes, int64_t frames);
    // A new batch of held frames, at the track's end.
    void restartPending();
    // Puts what the sidecar does not hold yet of the batch into it; false
    // when the disk refused (it is tried again at the next chance).
    bool mirrorPending();
    // The frames handed over, in the track's own layout, into `bytes_`.
    void convert(const void* const* buffers, uint32_t frames);
    // Puts converted frames at the track's end, or beside it; the frames
    // that have a place now (the rest are not kept).
    int64_t put(const unsigned char* bytes, int64_t frames);
    // What waited (held frames, then the silence owed) goes into the track;
    // false when the track still refuses.
    bool catchUp();
    // The track may hold bytes past its last whole frame, from a write that
    // failed part-way, still to be cut off.
    bool untrimmed_ = false;
    // Writes bytes in the track's layout at its end; the bytes of whole
    // frames it kept (all of them, or with `keepPart` as many as the disk
    // took, else none).
    uint64_t writeToTrack(const unsigned char* bytes, uint64_t count, bool keepPart);
    void trimTrack();
    void noteUnkept(int64_t frames);
    // Writes the silence owed; false when the track took not all of it.
    bool closeGap();
    void updateHeader(bool now);
};

}  // namespace platform
