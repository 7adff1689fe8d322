#include "platform/media/TrackFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/fs/FileLock.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/SpaceReservation.h"
#include "platform/fs/WriteAll.h"
#include "platform/media/MediaError.h"
#include "platform/media/SndfileCalls.h"

namespace platform {

namespace {

// The sound-file calls at a track's first use: a library that can't be
// loaded fails the track as any other reason would.
const SndfileCalls& loadedSndfile() {
    try {
        return sndfile();
    } catch (const MediaError& e) {
        throw TrackFileError(e.what());
    }
}

int containerFor(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".caf") return SF_FORMAT_CAF;
    if (ext == ".wav") return SF_FORMAT_WAV;
    if (ext == ".aif" || ext == ".aiff") return SF_FORMAT_AIFF;
    return 0;
}

}  // namespace

// Not in the anonymous namespace: TrackFile::Pending, which has linkage, holds one.
namespace track_file_detail {

// The sidecar's fixed header. Two slots say where the held bytes belong in the
// track (`offset`) and how many there are (`count`); `active` picks the slot
// in force. Moving to a new offset fills the other slot first and then flips
// `active` with one store, so a process killed between any two stores leaves
// a consistent pair.
struct PendingHeader {
    char magic[8];
    uint32_t version;
    uint32_t active;
    struct Slot {
        uint64_t offset;
        uint64_t count;
    } slots[2];
    uint64_t capacity;
    uint32_t bytesPerFrame;
    uint32_t reserved;
};
static_assert(sizeof(PendingHeader) == 64);

}  // namespace track_file_detail

namespace {

using track_file_detail::PendingHeader;

constexpr char pendingMagic[8] = {'S', 'W', 'P', 'E', 'N', 'D', 'N', 'G'};
constexpr uint32_t pendingVersion = 1;

bool writeAllAt(int fd, const void* from, size_t size, off_t at) { return pwriteAll(fd, from, size, at) == 0; }

bool outOfSpace(int err) { return err == ENOSPC || err == EDQUOT; }

// One line on standard error, written whole.
void note(const std::string& line) { (void)writeAll(2, line + "\n"); }

// One sample in the track's own layout: signed integers of the file's width
// and byte order. The conversion is the file library's own, so a track holds
// the very samples the library would have written: scaled to full scale,
// rounded down, everything from the top value up clipped to it, everything
// at or below the bottom (and NaN) clipped to the bottom.
void storeSample(float value, unsigned char* to, uint32_t bytes, bool bigEndian) {
    const double scale = bytes == 2 ? 32768.0 : bytes == 3 ? 8388608.0 : 2147483648.0;
    const double scaled = static_cast<double>(value) * scale;
    int64_t v;
    if (!(scaled > -scale)) v = -static_cast<int64_t>(scale);  // also NaN
    else if (scaled >= scale - 1) v = static_cast<int64_t>(scale - 1);
    else v = static_cast<int64_t>(std::floor(scaled));
    const auto u = static_cast<uint64_t>(v);
    for (uint32_t i = 0; i < bytes; ++i) {
        auto byte = static_cast<unsigned char>(u >> (8 * i));
        to[bigEndian ? bytes - 1 - i : i] = byte;
    }
}

// `count` samples into 16-bit ones, exactly as storeSample makes them. Every
// delivery of a recording takes this path, so it converts eight at a time.
void storeSamples16(const float* from, size_t count, unsigned char* to, bool bigEndian) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 top = _mm_set1_ps(32767.0f);
    const __m128 bottom = _mm_set1_ps(-32768.0f);
    auto convert = [&](const float* at) {
        // max takes its second operand when the first is NaN.
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(at), scale), bottom), top);
        // Rounded toward zero, then one less where that went up.
        const __m128i t = _mm_cvttps_epi32(v);
        return _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(t))));
    };
    for (; i + 8 <= count; i += 8) {
        __m128i packed = _mm_packs_epi32(convert(from + i), convert(from + i + 4));
        if (bigEndian) packed = _mm_or_si128(_mm_slli_epi16(packed, 8), _mm_srli_epi16(packed, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i), packed);
    }
#endif
    for (; i < count; ++i) storeSample(from[i], to + 2 * i, 2, bigEndian);
}

// An integer sample handed over, in the track's layout: full scale is the
// top of the handed type, and a narrower track keeps its top bits, as the
// file library does.
void storeInteger(int32_t fullScale, unsigned char* to, uint32_t bytes, bool bigEndian) {
    const auto u = static_cast<uint32_t>(fullScale >> (32 - 8 * bytes));
    for (uint32_t i = 0; i < bytes; ++i) to[bigEndian ? bytes - 1 - i : i] = static_cast<unsigned char>(u >> (8 * i));
}

// Writes as much of `count` bytes at `offset` as the disk takes: the bytes
// written, with the reason in `err` when that is not all of them.
uint64_t pwriteSome(int fd, const unsigned char* bytes, uint64_t count, off_t offset, int& err) {
    uint64_t done = 0;
    err = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) {
            err = EIO;
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    return done;
}

}  // namespace

struct TrackFile::Pending {
    int fd = -1;
    std::filesystem::path path;
    // The sidecar's header as it stands on the disk.
    PendingHeader header{};
    // The batch of frames the track refused: where they belong in the track,
    // and the bytes of them, held here whatever the sidecar took.
    uint64_t offset = 0;
    uint64_t count = 0;
    std::vector<unsigned char> data;
    // The sidecar's header names this batch (its slot in force), and holds
    // `inSidecar` bytes of it as part of it: what a track that can't be
    // written keeps beside it when the file is closed. A write of the
    // sidecar that fails (a full copy-on-write disk may refuse even the
    // room set aside, for a moment, while another writer takes what the
    // file system keeps for its own books) is made again at the next
    // chance, from there.
    bool named = false;
    uint64_t inSidecar = 0;
    // Held while the sidecar is open: recovery leaves alone the sidecar of
    // a track that is still being written (a writer that waits for a
    // stalled disk), whose frames its writer puts in itself.
    std::optional<FileLock> lock;

    ~Pending() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Writes `size` bytes of the header at their own place in the sidecar.
bool writeHeaderPart(int fd, const PendingHeader& header, const void* part, size_t size) {
    const auto at = static_cast<off_t>(static_cast<const unsigned char*>(part) - reinterpret_cast<const unsigned char*>(&header));
    return writeAllAt(fd, part, size, at);
}

}  // namespace

std::filesystem::path TrackFile::pendingPathFor(const std::filesystem::path& track) {
    auto p = track;
    p += ".pending";
    return p;
}

void TrackFile::openPending(const TrackEncoding& settings) {
    auto p = std::make_unique<Pending>();
    p->path = pendingPathFor(path_);
    // Room for a quarter second: what a full disk keeps beside the track.
    const uint64_t capacity =
        std::max<uint64_t>(64 * 1024, static_cast<uint64_t>(settings.sampleRate / 4) * bytesPerFrame_) / bytesPerFrame_ * bytesPerFrame_;
    const std::string sidecar = p->path.filename().string();
    // Anything but a file under the sidecar's name leaves the track without one.
    p->fd = folder_.openForWriting(sidecar, OpenFolder::Write::truncate).release();
    if (p->fd < 0) return;
    try {
        p->lock = FileLock::tryOnFile(folder_, sidecar, FileLock::Open::existing);
    } catch (const FileError&) {
    }
    // Its blocks set aside, so that (where the file system keeps that
    // promise) it keeps taking frames while the track finds the disk full.
    const int reserved = reserveSpace(p->fd, static_cast<off_t>(sizeof(PendingHeader) + capacity));
    if (outOfSpace(reserved)) {
        folder_.remove(sidecar);
        throw TrackFileError(std::string("no room on the disk for the track: ") + std::strerror(reserved), reserved);
    }
    p->data.resize(capacity);
    PendingHeader& h = p->header;
    std::memcpy(h.magic, pendingMagic, sizeof pendingMagic);
    h.version = pendingVersion;
    h.active = 0;
    h.slots[0] = {dataStart_, 0};
    h.capacity = capacity;
    h.bytesPerFrame = bytesPerFrame_;
    // The magic goes last: a sidecar without it is no sidecar.
    PendingHeader unsigned_ = h;
    std::memset(unsigned_.magic, 0, sizeof unsigned_.magic);
    if (reserved != 0 || !writeAllAt(p->fd, &unsigned_, sizeof unsigned_, 0) || !writeAllAt(p->fd, h.magic, sizeof h.magic, 0)) {
        folder_.remove(sidecar);
        return;  // the track is written without one
    }
    pending_ = std::move(p);
}

void TrackFile::convert(const void* const* buffers, uint32_t frames) {
    const uint32_t channels = format_.channels;
    bytes_.resize(static_cast<size_t>(frames) * bytesPerFrame_);
    unsigned char* to = bytes_.data();
    const bool oneBuffer = format_.interleaved || channels == 1;
    switch (format_.samples) {
        case TrackFormat::Samples::float32:
            if (sampleBytes_ == 2 && oneBuffer) {
                storeSamples16(static_cast<const float*>(buffers[0]), static_cast<size_t>(frames) * channels, to, bigEndian_);
                return;
            }
            for (uint32_t f = 0; f < frames; ++f)
                for (uint32_t c = 0; c < channels; ++c, to += sampleBytes_)
                    storeSample(oneBuffer ? static_cast<const float*>(buffers[0])[static_cast<size_t>(f) * channels + c]
                                          : static_cast<const float*>(buffers[c])[f],
                                to, sampleBytes_, bigEndian_);
            return;
        case TrackFormat::Samples::int16: {
            const auto* from = static_cast<const int16_t*>(buffers[0]);
            for (size_t i = 0, n = static_cast<size_t>(frames) * channels; i < n; ++i, to += sampleBytes_)
                storeInteger(static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(from[i])) << 16), to, sampleBytes_, bigEndian_);
            return;
        }
        case TrackFormat::Samples::int32: {
            const auto* from = static_cast<const int32_t*>(buffers[0]);
            for (size_t i = 0, n = static_cast<size_t>(frames) * channels; i < n; ++i, to += sampleBytes_)
                storeInteger(from[i], to, sampleBytes_, bigEndian_);
            return;
        }
    }
}

int64_t TrackFile::holdInPending(const unsigned char* bytes, int64_t frames) {
    // Nothing is held after frames that were not kept: they come first, as
    // silence, once the track takes writes again.
    if (!pending_ || owed_ > 0 || frames <= 0) return 0;
    Pending& p = *pending_;
    const int64_t take = std::min<int64_t>(frames, static_cast<int64_t>((p.header.capacity - p.count) / bytesPerFrame_));
    if (take <= 0) return 0;
    // The first frames of a refusal: the batch begins at the track's end.
    if (p.count == 0) restartPending();
    const uint64_t size = static_cast<uint64_t>(take) * bytesPerFrame_;
    std::memcpy(p.data.data() + p.count, bytes, size);
    p.count += size;
    mirrorPending();
    return take;
}

void TrackFile::restartPending() {
    Pending& p = *pending_;
    p.offset = dataStart_ + static_cast<uint64_t>(inTrack_) * bytesPerFrame_;
    p.count = 0;
    p.named = false;
    p.inSidecar = 0;
}

bool TrackFile::mirrorPending() {
    Pending& p = *pending_;
    if (!p.named) {
        // The batch starts again at the track's end. The other slot is
        // filled first and then made the one in force with one write, so a
        // recorder killed between any two writes leaves a consistent pair.
        const uint32_t next = 1 - p.header.active;
        p.header.slots[next] = {p.offset, 0};
        if (!writeHeaderPart(p.fd, p.header, &p.header.slots[next], sizeof p.header.slots[next])) return false;
        p.header.active = next;
        if (!writeHeaderPart(p.fd, p.header, &p.header.active, sizeof p.header.active)) {
            p.header.active = 1 - next;
            return false;
        }
        p.named = true;
        p.inSidecar = 0;
    }
    if (p.inSidecar >= p.count) return true;
    // The bytes reach the sidecar before the count that makes them part of
    // the batch, so a recorder killed between the two leaves the shorter
    // batch.
    if (!writeAllAt(p.fd, p.data.data() + p.inSidecar, p.count - p.inSidecar, static_cast<off_t>(sizeof(PendingHeader) + p.inSidecar)))
        return false;
    PendingHeader::Slot& slot = p.header.slots[p.header.active];
    slot.count = p.count;
    if (!writeHeaderPart(p.fd, p.header, &slot.count, sizeof slot.count)) {
        slot.count = p.inSidecar;
        return false;
    }
    p.inSidecar = p.count;
    return true;
}

uint64_t TrackFile::writeToTrack(const unsigned char* bytes, uint64_t count, bool keepPart) {
    int err = 0;
    const uint64_t written = pwriteSome(trackFd_, bytes, count, static_cast<off_t>(dataStart_ + static_cast<uint64_t>(inTrack_) * bytesPerFrame_), err);
    lastTry_ = std::chrono::steady_clock::now();
    const uint64_t kept = written == count ? count : keepPart ? written / bytesPerFrame_ * bytesPerFrame_ : 0;
    inTrack_ += static_cast<int64_t>(kept / bytesPerFrame_);
    if (written != count) {
        failure_ = err ? err : EIO;
        // Whatever part of the write the track does not keep comes off
        // again, so the track holds whole frames and the next write goes
        // where this one should have. A copy-on-write file system may find
        // no room even to cut the file: then the next write goes over the
        // part, and the cut is made once the disk has room.
        if (written > kept) untrimmed_ = true;
    }
    if (untrimmed_) trimTrack();
    return kept;
}

void TrackFile::trimTrack() {
    const uint64_t end = dataStart_ + static_cast<uint64_t>(inTrack_) * bytesPerFrame_;
    struct stat st {};
    if (::fstat(trackFd_, &st) == 0 && static_cast<uint64_t>(st.st_size) <= end) untrimmed_ = false;
    else if (::ftruncate(trackFd_, static_cast<off_t>(end)) == 0) untrimmed_ = false;
}

void TrackFile::noteUnkept(int64_t frames) {
    if (frames <= 0) return;
    dropped_ += frames;
    // A gap gets as much silence as a gap in the capture would, no more.
    const auto limit = static_cast<uint64_t>(static_cast<double>(longestGap.count()) * format_.sampleRate);
    const uint64_t add = std::min<uint64_t>(static_cast<uint64_t>(frames), limit - std::min(limit, gapFrames_));
    gapFrames_ += add;
    owed_ += add;
}

bool TrackFile::closeGap() {
    // One second of zeros at a time, as any gap in a track is closed.
    const uint64_t chunk = static_cast<uint64_t>(std::max(1.0, format_.sampleRate));
    if (owed_ > 0 && zeros_.empty()) zeros_.assign(static_cast<size_t>(chunk * bytesPerFrame_), 0);
    while (owed_ > 0) {
        const uint64_t frames = std::min<uint64_t>(owed_, chunk);
        const uint64_t written = writeToTrack(zeros_.data(), frames * bytesPerFrame_, true) / bytesPerFrame_;
        owed_ -= written;
        position_ += static_cast<int64_t>(written);
        if (written != frames) return false;
    }
    length_ = position_;
    gapFrames_ = 0;
    zeros_ = {};
    return true;
}

bool TrackFile::catchUp() {
    // What waited beside the track came before the frames that could not
    // be kept: it goes in first, whole, then the silence in their place.
    if (pending_ && pending_->count > 0) {
        Pending& p = *pending_;
        if (writeToTrack(p.data.data(), p.count, false) == 0) return false;
        // The sidecar still names these bytes at their place, which the track
        // now holds: a recovery of it would write the same bytes again, and
        // once the track has grown past them it leaves the track alone.
        p.count = 0;
        p.inSidecar = 0;
    }
    if (owed_ > 0 && !closeGap()) return false;
    failure_.reset();
    return true;
}

int64_t TrackFile::put(const unsigned char* bytes, int64_t frames) {
    // A track that refused is tried again once a retry interval.
    if (failure_ && std::chrono::steady_clock::now() - lastTry_ >= retryInterval) catchUp();
    // So is a sidecar that did not take all it holds.
    if (failure_ && pending_ && pending_->count > 0) mirrorPending();
    int64_t placed = 0;
    if (!failure_) {
        placed = static_cast<int64_t>(writeToTrack(bytes, static_cast<uint64_t>(frames) * bytesPerFrame_, true) / bytesPerFrame_);
        position_ += placed;
        if (placed == frames) return frames;
    }
    // What the track refused waits beside it as far as there is room.
    const int64_t held = holdInPending(bytes + static_cast<uint64_t>(placed) * bytesPerFrame_, frames - placed);
    position_ += held;
    return placed + held;
}

void TrackFile::updateHeader(bool now) {
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - headerWritten_ < headerInterval) return;
    if (headerCurrent_ && headerFrames_ == inTrack_) return;
    headerWritten_ = at;
    if (untrimmed_) trimTrack();
    // The library reads the audio's length from the file's. Whether its
    // write of the header failed shows only as the file's error.
    sndfile().command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    headerCurrent_ = sndfile().error(file_) == SF_ERR_NO_ERROR;
    headerFrames_ = inTrack_;
}

void TrackFile::close() {
    if (!writing_) return;
    writing_ = false;
    // What waited beside the track gets one more try.
    const bool whole = (!failure_ && owed_ == 0) || catchUp();
    const int err = failure_.value_or(EIO);
    updateHeader(true);
    if (pending_) {
        Pending& p = *pending_;
        bool keep = false;
        if (!whole) {
            // What the sidecar holds waits there for recovery; frames held
            // only here, that the sidecar did not take, reach neither.
            if (p.count > 0) mirrorPending();
            dropped_ += static_cast<int64_t>((p.count - std::min(p.inSidecar, p.count)) / bytesPerFrame_);
            keep = p.inSidecar > 0;
            heldBeside_ = static_cast<int64_t>(std::min(p.inSidecar, p.count) / bytesPerFrame_);
        }
        if (!keep && !headerCurrent_) {
            // Nothing waits, but the header lags the audio: an empty batch at
            // the track's end has the next fold of held frames repair it.
            restartPending();
            keep = mirrorPending();
        }
        if (!keep) folder_.remove(p.path.filename().string());
        pending_.reset();
    }
    sndfile().close(std::exchange(file_, nullptr));
    ::close(std::exchange(trackFd_, -1));
    if (!whole) throw TrackFileError(std::string("can't write the track: ") + std::strerror(err), err);
}

TrackFile::PendingRecovery TrackFile::recoverPending(const std::filesystem::path& track, const std::function<bool()>& finish) {
    return recoverPending(OpenFolder(track.parent_path()), track.filename().string(), finish);
}

TrackFile::PendingRecovery TrackFile::recoverPending(const OpenFolder& folder, std::string_view name,
                                                     const std::function<bool()>& finish) {
    // Start-up runs this with the folder locked: nothing here may wait on
    // what someone put under a sidecar's or a track's name.
    const std::filesystem::path track = folder.path() / name;
    const std::string trackName(name);
    const std::string sidecar = pendingPathFor(track).filename().string();
    OpenFile side = folder.open(sidecar, SIZE_MAX);
    if (!side) {
        const int err = side.errorNumber();
        if (err != EINVAL && err != ELOOP && err != EXDEV) return err == ENOENT || err == ENOTDIR ? PendingRecovery::none : PendingRecovery::ignored;
        // A pipe, a device, a link out of the folder: no frames of ours are in it.
        folder.remove(sidecar);
        return PendingRecovery::ignored;
    }
    // Its writer still has it open and puts its frames in itself.
    std::optional<FileLock> unused;
    try {
        unused = FileLock::tryOnFile(folder, sidecar, FileLock::Open::existing);
        if (!unused) return PendingRecovery::ignored;
    } catch (const FileError&) {
    }
    auto result = PendingRecovery::ignored;
    PendingHeader h{};
    const uint64_t sideSize = side.size();
    if (sideSize >= sizeof h && ::pread(side.fd(), &h, sizeof h, 0) == sizeof h &&
        std::memcmp(h.magic, pendingMagic, sizeof pendingMagic) == 0 && h.version == pendingVersion && h.active <= 1 &&
        h.bytesPerFrame > 0 && h.capacity <= sideSize - sizeof h) {
        const auto slot = h.slots[h.active];
        OpenFile trackFile = folder.openForWriting(trackName, OpenFolder::Write::existing);
        // A track that is there but can't be written as a file keeps its sidecar for another attempt.
        if (!trackFile && trackFile.errorNumber() != ENOENT) return PendingRecovery::ignored;
        const struct stat& st = trackFile.status();
        // The held bytes belong at `offset`. A track shorter than that, or
        // longer than the batch would make it, is not what this sidecar
        // describes: it is left as it is.
        if (trackFile && slot.count <= h.capacity && slot.count % h.bytesPerFrame == 0 &&
            slot.offset <= static_cast<uint64_t>(st.st_size) && static_cast<uint64_t>(st.st_size) <= slot.offset + slot.count) {
            std::vector<unsigned char> bytes(slot.count);
            bool ok = slot.count == 0 || ::pread(side.fd(), bytes.data(), slot.count, sizeof h) == static_cast<ssize_t>(slot.count);
            ok = ok && writeAllAt(trackFile.fd(), bytes.data(), bytes.size(), static_cast<off_t>(slot.offset)) &&
                 ::ftruncate(trackFile.fd(), static_cast<off_t>(slot.offset + slot.count)) == 0 && trackFile.sync() == 0;
            if (!ok) {
                // Whatever part of them went in comes off again, so the room it
                // took (on a full disk, all there was) is free for the rest;
                // a part that stays is written over by the next attempt.
                if (::ftruncate(trackFile.fd(), st.st_size) != 0)
                    note(track.filename().string() + ": couldn't take back a part of its held frames");
                return PendingRecovery::ignored;  // kept for another attempt
            }
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(trackFile.fd(), times);
            result = PendingRecovery::applied;
            if (finish && !finish()) return PendingRecovery::ignored;  // kept for another attempt
        }
    }
    folder.remove(sidecar);
    return result;
}

std::unique_ptr<TrackFile> TrackFile::create(const std::filesystem::path& path, const TrackEncoding& settings, const TrackFormat& processing,
                                             bool withSidecar) {
    return make(OpenFolder(path.parent_path()), path.filename().string(), settings, processing, withSidecar);
}

std::unique_ptr<TrackFile> TrackFile::create(const OpenFolder& folder, std::string_view name, const TrackEncoding& settings,
                                             const TrackFormat& processing, bool withSidecar) {
    return make(folder.again(), name, settings, processing, withSidecar);
}

std::unique_ptr<TrackFile> TrackFile::make(OpenFolder folder, std::string_view name, const TrackEncoding& settings, const TrackFormat& processing,
                                           bool withSidecar) {
    const std::filesystem::path path = folder.path() / name;
    if (name.empty() || name.find('/') != std::string_view::npos)
        throw TrackFileError("a track is made under one name, not \"" + std::string(name) + "\"");
    int container = containerFor(path);
    if (!container) throw TrackFileError("unsupported file type \"" + path.extension().string() + "\"");
    if (settings.channels == 0 || !(settings.sampleRate > 0))
        throw TrackFileError("unsupported file settings");
    int subtype = 0;
    switch (settings.bitDepth) {
        case 16: subtype = SF_FORMAT_PCM_16; break;
        case 24: subtype = SF_FORMAT_PCM_24; break;
        case 32: subtype = SF_FORMAT_PCM_32; break;
        default: throw TrackFileError("unsupported bit depth " + std::to_string(settings.bitDepth));
    }
    if (processing.channels != settings.channels || processing.sampleRate != settings.sampleRate)
        throw TrackFileError("the samples handed over (" + std::to_string(processing.channels) + " ch " + std::to_string(processing.sampleRate) +
                             " Hz) do not fit the file");
    SF_INFO info{};
    info.samplerate = static_cast<int>(settings.sampleRate + 0.5);
    info.channels = static_cast<int>(settings.channels);
    info.format = container | subtype | (settings.bigEndian ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    if (!loadedSndfile().formatCheck(&info)) throw TrackFileError("the file settings are not valid for this container");
    if (!processing.interleaved && processing.channels > 1 && processing.samples != TrackFormat::Samples::float32)
        throw TrackFileError("only float samples can be handed over one buffer per channel");
    // A recording is private to the user: a new track is made readable by
    // its owner alone (a track that is replaced keeps its mode). It is made
    // beneath its folder: anything else under its name is left alone.
    OpenFile track = folder.openForWriting(name, OpenFolder::Write::truncate);
    if (!track) throw TrackFileError("can't create " + path.filename().string() + ": " + track.reason(), track.errorNumber());
    const int trackFd = track.release();
    errno = 0;
    SNDFILE* file = sndfile().openDuplicate(trackFd, SFM_WRITE, &info);
    if (!file) {
        // The header could not be written: a full disk says so, and the
        // file it left without one goes.
        const int err = errno;
        ::close(trackFd);
        folder.remove(name);
        throw TrackFileError(sndfile().strerror(nullptr), outOfSpace(err) ? err : 0);
    }
    std::unique_ptr<TrackFile> result(new TrackFile());
    result->file_ = file;
    result->path_ = path;
    result->folder_ = std::move(folder);
    result->format_ = processing;
    result->trackFd_ = trackFd;
    result->sampleBytes_ = settings.bitDepth / 8;
    result->bigEndian_ = settings.bigEndian;
    result->bytesPerFrame_ = settings.bitDepth / 8 * settings.channels;
    struct stat st {};
    // Where the samples begin: the header is on the disk once the file is made.
    if (::fstat(trackFd, &st) == 0) result->dataStart_ = static_cast<uint64_t>(st.st_size);
    if (withSidecar) {
        try {
            result->openPending(settings);
        } catch (const TrackFileError&) {
            const OpenFolder made(std::move(result->folder_));
            result.reset();
            made.remove(name);
            throw;
        }
    }
    result->writing_ = true;
    // The first samples written reach the header at once, so a new track
    // shows that it holds sound without waiting for the interval.
    result->headerWritten_ = std::chrono::steady_clock::now() - headerInterval;
    return result;
}

std::unique_ptr<TrackFile> TrackFile::openForReading(const std::filesystem::path& path) {
    return reading(openBeneath(path.parent_path(), path.filename().string(), SIZE_MAX), path);
}

std::unique_ptr<TrackFile> TrackFile::openForReading(const OpenFolder& folder, std::string_view name) {
    return reading(folder.open(name, SIZE_MAX), folder.path() / name);
}

std::unique_ptr<TrackFile> TrackFile::reading(OpenFile track, const std::filesystem::path& path) {
    const SndfileCalls& calls = loadedSndfile();
    if (!track) throw TrackFileError("can't open " + path.filename().string() + ": " + track.reason(), track.errorNumber());
    SF_INFO info{};
    SNDFILE* file = calls.openDuplicate(track.fd(), SFM_READ, &info);
    if (!file) throw TrackFileError(calls.strerror(nullptr));
    std::unique_ptr<TrackFile> result(new TrackFile());
    result->file_ = file;
    result->path_ = path;
    result->format_ = TrackFormat{TrackFormat::Samples::float32, static_cast<double>(info.samplerate), static_cast<uint32_t>(info.channels), false};
    result->length_ = info.frames;
    return result;
}

TrackFile::~TrackFile() {
    try {
        close();
    } catch (const TrackFileError&) {
    }
    if (file_) sndfile().close(file_);
    if (trackFd_ >= 0) ::close(trackFd_);
}

void TrackFile::write(const void* const* buffers, uint32_t count) {
    if (!writing_) throw TrackFileError("file is not open for writing");
    const auto frames = static_cast<int64_t>(count);
    if (frames == 0) return;
    convert(buffers, count);
    const int64_t placed = put(bytes_.data(), frames);
    length_ = position_;
    if (placed < frames || failure_) {
        const int64_t unkept = frames - placed;
        noteUnkept(unkept);
        const int err = failure_.value_or(EIO);
        std::string what = std::string("can't write the track: ") + std::strerror(err);
        if (unkept > 0) what += " (" + std::to_string(unkept) + " frames not kept)";
        throw TrackFileError(what, err);
    }
    // The header follows the data at most twice a second (and when the file
    // is closed): a killed recorder leaves at most the last half second past
    // the header's length, which recovery takes back.
    updateHeader(false);
}

uint32_t TrackFile::writeSome(const void* const* buffers, uint32_t count) {
    if (!writing_) throw TrackFileError("file is not open for writing");
    if (count == 0) return 0;
    convert(buffers, count);
    const int64_t placed = put(bytes_.data(), static_cast<int64_t>(count));
    length_ = position_;
    if (!failure_) updateHeader(false);
    return static_cast<uint32_t>(placed);
}

uint32_t TrackFile::read(float* const* into, uint32_t capacity) {
    if (writing_) throw TrackFileError("file is open for writing");
    if (!file_) throw TrackFileError("file is closed");
    const uint32_t channels = format_.channels;
    const sf_count_t frames = capacity;
    sf_count_t got;
    if (channels == 1) {
        got = sndfile().readfFloat(file_, into[0], frames);
    } else {
        scratch_.resize(static_cast<size_t>(frames) * channels);
        got = sndfile().readfFloat(file_, scratch_.data(), frames);
        for (uint32_t c = 0; c < channels && got > 0; ++c) {
            float* dst = into[c];
            for (sf_count_t f = 0; f < got; ++f) dst[f] = scratch_[static_cast<size_t>(f) * channels + c];
        }
    }
    if (got < 0) throw TrackFileError(sndfile().strerror(file_));
    if (got == 0 && sndfile().error(file_) != SF_ERR_NO_ERROR) throw TrackFileError(sndfile().strerror(file_));
    position_ += got;
    return static_cast<uint32_t>(got);
}

}  // namespace platform
