#include "scribwell/core/Capture/TrackWriter.h"


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio/ClipResampler.h"
#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/ErrorText.h"
#include "platform/dispatch/TaskLocal.h"
#include "platform/dispatch/ThreadName.h"
#include "platform/process/HeapMemory.h"
#include "scribwell/core/Capture/CaptureLog.h"
#include "scribwell/core/Capture/TrackWriteReport.h"

namespace scribwell {

namespace {

// The writer writes what is queued at most this often while the disk keeps
// up: fewer, larger writes than one per delivery. A recorder killed outright
// loses what the queue held, at most about this much.
constexpr std::chrono::milliseconds batchInterval{200};

}  // namespace

struct TrackWriter::Shared {
    // Something to write before the queued frame `at`: silence (for a gap in
    // the capture, or for frames the queue could not take), then a tape.
    struct Marker {
        uint64_t at = 0;
        uint64_t silence = 0;
        bool unkept = false;
        std::optional<Tape> tape;
    };

    Shared(std::shared_ptr<platform::TrackFile> f, TrackWriter::Making making, std::string l)
        : file(std::move(f)),
          make(std::move(making.make)),
          failed(std::move(making.failed)),
          beforeFirstWrite(std::move(making.beforeFirstWrite)),
          label(std::move(l)),
          format(making.format),
          report(label, making.path),
          context(platform::TaskContext::capture()) {}

    // Touched by the writer's thread only. The file is made there when the
    // writer was given the way to make it.
    std::shared_ptr<platform::TrackFile> file;
    std::function<std::shared_ptr<platform::TrackFile>()> make;
    std::function<void(std::exception_ptr)> failed;
    std::function<void()> beforeFirstWrite;
    const std::string label;
    const AudioFormat format;
    TrackWriteReport report;
    const platform::TaskContext context;
    std::vector<std::byte> zeros;
    std::vector<std::byte> planar;
    bool behind = false;
    // The frames the track held when the writer took it over: none of the
    // frames handed over.
    int64_t framesBefore = 0;
    // Where the next frame handed to the track goes, counted from the
    // writer's first: every frame has its place, whether the track, its
    // sidecar or (as silence standing in for it) neither kept it.
    int64_t position = 0;
    // The stretches of those places where silence stands in for frames that
    // were not kept (the queue could not take them, or the disk refused them
    // for good), in order; and the frames that have no place at all (silence
    // longer than a gap is given, a tape that could not be converted).
    std::vector<std::pair<int64_t, int64_t>> standIns;
    int64_t placeless = 0;
    void standIn(int64_t at, int64_t frames) {
        if (frames <= 0) return;
        // In order of place; zeros standing in for frames the queue lost,
        // refused in turn, lie within their own stretch already.
        if (!standIns.empty() && at <= standIns.back().first + standIns.back().second)
            standIns.back().second = std::max(standIns.back().second, at + frames - standIns.back().first);
        else
            standIns.emplace_back(at, frames);
    }
    // What the writing lost, from one account: the frames handed over, less
    // those of them that the track holds at their place, or that wait beside
    // it (its first `kept` places), silence standing in for a frame being
    // no frame kept.
    int64_t lostFrames(int64_t kept) const {
        int64_t standing = 0;
        for (const auto& [at, frames] : standIns) standing += std::clamp<int64_t>(kept - at, 0, frames);
        const int64_t places = handedOver.load() - placeless;
        return std::max<int64_t>(0, placeless + std::max<int64_t>(0, places - kept) + standing);
    }

    std::mutex mutex;
    std::condition_variable wake;      // the writer's thread waits on it
    std::condition_variable progress;  // drain and finish wait on it
    // The queued frames, interleaved, `capacity` of them in a ring: frame
    // number n (counted from the first ever queued) sits at
    // (n - start) % capacity. Seconds of audio: on pages of its own, which
    // go back to the system with the writer, and which are touched only as
    // far as the queue fills: whenever it is empty, the next frame goes to
    // the ring's start.
    platform::PageBuffer ring;
    size_t bytesPerFrame = 0;
    uint64_t capacity = 0;
    uint64_t head = 0;   // frames queued so far
    uint64_t tail = 0;   // frames written (or tried) so far
    uint64_t start = 0;  // the frame at the ring's start
    uint64_t slot(uint64_t frame) const { return (frame - start) % capacity; }
    std::deque<Marker> markers;
    bool waiting = false;  // the thread waits for work
    bool busy = false;     // the thread writes, outside the lock
    int draining = 0;      // callers waiting for the queue to empty
    bool ending = false;
    // The track could not be made: what is handed over is dropped.
    bool broken = false;
    std::atomic<bool> givingUp{false};
    bool closed = false;
    // The end was asked for (`ending`, as the writer's thread may read it
    // outside the lock).
    std::atomic<bool> endAsked{false};
    int64_t queueDropped = 0;
    int64_t fileDropped = 0;
    std::promise<Outcome> outcome;
    std::chrono::steady_clock::time_point lastBatch;
    std::atomic<int64_t> handedOver{0};
    // The frames the track file holds, -1 while there is none.
    std::atomic<int64_t> inTrack{-1};

    bool drained() const { return head == tail && markers.empty() && !busy; }
    int64_t tapeFrames(const Tape& tape) const {
        return tape.rate > 0 ? std::llround(static_cast<double>(tape.samples.size()) * format.sampleRate / tape.rate) : 0;
    }

    // On the writer's thread, outside the lock.
    bool makeTrack();
    // Hands frames to the track; the frames it took, the first of them. What
    // a full disk refuses stays the caller's, to hand over again once there
    // is room: memory holds it meanwhile. Any other refusal, or one at the
    // end of the process, keeps beside the track what fits and counts the
    // rest as not kept, as silence in its place.
    uint32_t append(const std::byte* interleaved, uint32_t frames);
    // The same until the track has taken all of them, waiting for room
    // between tries; less only when the writing is given up.
    void appendAll(const std::byte* interleaved, uint32_t frames);
    // Waits until the track may be tried again, or the writing is given up.
    void waitForRoom();
    void writeSilence(uint64_t frames);
    void writeMarker(const Marker& m);
};

namespace {

// A refusal that room on the disk ends: what the track refuses then waits.
bool endsWithRoom(int err) { return err == ENOSPC || err == EDQUOT; }

std::atomic<bool> programEnding{false};

}  // namespace

uint32_t TrackWriter::Shared::append(const std::byte* interleaved, uint32_t frames) {
    Shared& s = *this;
    std::vector<const void*> channels;
    // The frames from `from` as the file takes them: one buffer for all
    // channels, or one per channel.
    auto pointersFor = [&](const std::byte* from, uint32_t count) -> const void* const* {
        channels.assign(1, from);
        if (s.format.interleaved || s.format.channels <= 1) return channels.data();
        const size_t sample = s.format.bytesPerSample();
        s.planar.resize(static_cast<size_t>(count) * s.bytesPerFrame);
        channels.clear();
        for (uint32_t c = 0; c < s.format.channels; ++c) {
            std::byte* to = s.planar.data() + static_cast<size_t>(c) * count * sample;
            for (uint32_t f = 0; f < count; ++f) std::memcpy(to + f * sample, from + f * s.bytesPerFrame + c * sample, sample);
            channels.push_back(to);
        }
        return channels.data();
    };
    uint32_t taken = 0;
    const int64_t droppedBefore = s.file->framesDropped();
    try {
        taken = s.file->writeSome(pointersFor(interleaved, frames), frames);
        if (const auto refusal = s.file->refusal()) {
            const platform::TrackFileError error(std::string("can't write the track: ") + std::strerror(*refusal), *refusal);
            if (endsWithRoom(*refusal) && mayWaitForRoom()) {
                s.report.failed(error, *s.file);
                if (taken < frames && s.endAsked) s.report.waitsForRoomAfterTheEnd();
            } else if (taken < frames) {
                // Nothing to wait for: what fits waits beside the track, the
                // rest becomes silence at its place and is counted.
                s.file->write(pointersFor(interleaved + static_cast<size_t>(taken) * s.bytesPerFrame, frames - taken), frames - taken);
                taken = frames;
            } else {
                s.report.failed(error, *s.file);
            }
        } else {
            s.report.succeeded(*s.file);
        }
    } catch (const std::exception& e) {
        taken = frames;
        s.report.failed(e, *s.file);
    }
    s.inTrack = s.file->framesInTrack();
    const int64_t dropped = s.file->framesDropped();
    // Frames the track refused for good are the last it was handed: silence
    // stands in for them at their place, once the track takes writes again.
    s.position += taken;
    s.standIn(s.position - (dropped - droppedBefore), dropped - droppedBefore);
    std::lock_guard lock(s.mutex);
    s.fileDropped = dropped;
    return taken;
}

void TrackWriter::Shared::appendAll(const std::byte* interleaved, uint32_t frames) {
    while (frames > 0 && !givingUp) {
        const uint32_t taken = append(interleaved, frames);
        interleaved += static_cast<size_t>(taken) * bytesPerFrame;
        frames -= taken;
        if (frames > 0) waitForRoom();
    }
}

void TrackWriter::Shared::waitForRoom() {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, platform::TrackFile::retryInterval, [&] { return givingUp.load(); });
}

void TrackWriter::Shared::writeSilence(uint64_t frames) {
    Shared& s = *this;
    const auto chunk = static_cast<uint32_t>(std::max(1.0, s.format.sampleRate));
    if (s.zeros.empty()) s.zeros.assign(static_cast<size_t>(chunk) * s.bytesPerFrame, std::byte{0});
    while (frames > 0 && !s.givingUp) {
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(frames, chunk));
        const uint32_t taken = append(s.zeros.data(), length);
        frames -= taken;
        if (taken < length) waitForRoom();
    }
}

void TrackWriter::Shared::writeMarker(const Marker& m) {
    Shared& s = *this;
    uint64_t silence = m.silence;
    if (m.unkept) {
        s.behind = true;
        s.report.fellBehind(static_cast<int64_t>(m.silence), s.endAsked);
        // As much silence as a gap in the capture would get, no more.
        silence = std::min<uint64_t>(silence, static_cast<uint64_t>(longestGapSeconds * s.format.sampleRate));
        s.standIn(s.position, static_cast<int64_t>(silence));
        s.placeless += static_cast<int64_t>(m.silence - silence);
    }
    writeSilence(silence);
    if (!m.tape || m.tape->samples.empty() || s.givingUp) return;
    auto converted = convertTape(m.tape->samples, m.tape->rate, s.format);
    if (!converted) {
        captureLog(s.label + ": couldn't convert " + std::to_string(m.tape->samples.size()) + " samples from the bridge — dropped");
        s.placeless += s.tapeFrames(*m.tape);
        return;
    }
    if (s.format.interleaved || s.format.channels == 1) {
        appendAll(converted->bufferData(0), converted->frameLength());
        return;
    }
    // Mono copied into every channel: the same samples interleaved.
    std::vector<std::byte> frames(static_cast<size_t>(converted->frameLength()) * s.bytesPerFrame);
    const size_t sample = s.format.bytesPerSample();
    for (uint32_t f = 0; f < converted->frameLength(); ++f)
        for (uint32_t c = 0; c < s.format.channels; ++c)
            std::memcpy(frames.data() + f * s.bytesPerFrame + c * sample, converted->bufferData(c) + f * sample, sample);
    appendAll(frames.data(), converted->frameLength());
}

TrackWriter::TrackWriter(std::shared_ptr<platform::TrackFile> file, std::string label, std::chrono::milliseconds queue)
    : label_(std::move(label)), format_(formatOf(*file)) {
    const auto path = file->path();
    begin(std::move(file), Making{path, format_, nullptr, nullptr, nullptr}, queue);
}

TrackWriter::TrackWriter(Making making, std::string label, std::chrono::milliseconds queue)
    : label_(std::move(label)), format_(making.format) {
    begin(nullptr, std::move(making), queue);
}

void TrackWriter::begin(std::shared_ptr<platform::TrackFile> file, Making making, std::chrono::milliseconds queue) {
    shared_ = std::make_shared<Shared>(std::move(file), std::move(making), label_);
    Shared& s = *shared_;
    if (s.file) s.framesBefore = s.file->framesInTrack();
    s.bytesPerFrame = format_.bytesPerSample() * format_.channels;
    s.capacity = std::max<uint64_t>(1, static_cast<uint64_t>(format_.sampleRate * static_cast<double>(queue.count()) / 1000.0));
    s.ring = platform::PageBuffer(static_cast<size_t>(s.capacity) * s.bytesPerFrame);
    // Counted as the program's own work: an end of the process waits for a
    // writer that had to be left to finish a track on a disk that stalled.
    thread_ = std::thread([shared = shared_, running = platform::DetachedWork::Token()] { run(shared); });
}

TrackWriter::~TrackWriter() {
    if (!finished_) finish();
    // The thread finishes the track on its own; it is counted as the
    // program's work until it has.
    if (thread_.joinable()) thread_.detach();
}

int64_t TrackWriter::framesHandedOver() const { return shared_->handedOver.load(); }

std::optional<int64_t> TrackWriter::framesInTrack() const {
    const int64_t frames = shared_->inTrack.load();
    if (frames < 0) return std::nullopt;
    return frames;
}

std::optional<int64_t> TrackWriter::framesKept() const {
    Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    if (s.broken) return std::nullopt;
    return s.handedOver.load() - s.queueDropped;
}

void TrackWriter::write(const PcmBuffer& buffer, uint32_t silence, std::optional<Tape> tape) {
    Shared& s = *shared_;
    if (!(buffer.format() == format_)) {
        captureLog(label_ + ": track write failed: buffer format " + buffer.format().description() + " differs from the file's");
        return;
    }
    const uint32_t frames = buffer.frameLength();
    bool wake = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.ending) return;
        if (s.broken) {
            // No track to write: all of it is lost.
            s.handedOver += static_cast<int64_t>(silence) + (tape ? s.tapeFrames(*tape) : 0) + frames;
            return;
        }
        if (silence > 0 || (tape && !tape->samples.empty())) {
            s.handedOver += static_cast<int64_t>(silence) + (tape ? s.tapeFrames(*tape) : 0);
            s.markers.push_back({s.head, silence, false, std::move(tape)});
        }
        if (frames > 0) {
            s.handedOver += frames;
            if (s.capacity - (s.head - s.tail) >= frames) {
                // Nothing queued (and nothing read from the ring meanwhile:
                // the writer's thread reads only what is queued): from the
                // ring's start again.
                if (s.head == s.tail) s.start = s.head;
                // Into the ring, in two parts where it wraps around.
                const uint64_t at = s.slot(s.head);
                const uint64_t first = std::min<uint64_t>(frames, s.capacity - at);
                if (format_.interleaved || format_.channels == 1) {
                    const std::byte* from = buffer.bufferData(0);
                    std::memcpy(s.ring.data() + at * s.bytesPerFrame, from, first * s.bytesPerFrame);
                    std::memcpy(s.ring.data(), from + first * s.bytesPerFrame, (frames - first) * s.bytesPerFrame);
                } else {
                    const size_t sample = format_.bytesPerSample();
                    for (uint32_t f = 0; f < frames; ++f) {
                        std::byte* to = s.ring.data() + ((at + f) % s.capacity) * s.bytesPerFrame;
                        for (uint32_t c = 0; c < format_.channels; ++c) std::memcpy(to + c * sample, buffer.bufferData(c) + f * sample, sample);
                    }
                }
                s.head += frames;
            } else {
                // No room: the frames become silence at their place.
                s.queueDropped += frames;
                if (!s.markers.empty() && s.markers.back().at == s.head && s.markers.back().unkept && !s.markers.back().tape)
                    s.markers.back().silence += frames;
                else
                    s.markers.push_back({s.head, frames, true, std::nullopt});
            }
        }
        wake = s.waiting;
    }
    if (wake) s.wake.notify_one();
}

void TrackWriter::write(const Tape& tape, uint32_t silence) {
    auto none = PcmBuffer::make(format_, 1);
    if (!none) return;
    none->setFrameLength(0);
    write(*none, silence, tape);
}

bool TrackWriter::drain(std::chrono::milliseconds limit) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    ++s.draining;
    s.wake.notify_all();
    const bool done = s.progress.wait_for(lock, limit, [&] { return s.drained() || s.closed; });
    --s.draining;
    return done && !s.givingUp;
}

std::shared_future<TrackWriter::Outcome> TrackWriter::finish() {
    if (finished_) return *finished_;
    Shared& s = *shared_;
    finished_ = s.outcome.get_future().share();
    {
        std::lock_guard lock(s.mutex);
        s.ending = true;
        s.endAsked = true;
    }
    s.wake.notify_all();
    return *finished_;
}

void TrackWriter::programEnds() { programEnding = true; }

bool TrackWriter::mayWaitForRoom() { return !programEnding && !platform::DetachedWork::endOfProcess().stop_requested(); }

std::shared_future<TrackWriter::Outcome> TrackWriter::finished(Outcome outcome) {
    std::promise<Outcome> ready;
    ready.set_value(outcome);
    return ready.get_future().share();
}

std::shared_future<TrackWriter::Outcome> TrackWriter::finished() { return finished(Outcome{}); }

std::shared_future<TrackWriter::Outcome> TrackWriter::abandon() {
    Shared& s = *shared_;
    if (!finished_) finished_ = s.outcome.get_future().share();
    {
        std::lock_guard lock(s.mutex);
        s.ending = true;
        s.givingUp = true;
        s.markers.clear();
    }
    s.wake.notify_all();
    return *finished_;
}

bool TrackWriter::abandon(std::chrono::milliseconds limit) {
    abandon();
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (!s.progress.wait_for(lock, limit, [&] { return s.closed; })) return false;
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    return true;
}

bool TrackWriter::Shared::makeTrack() {
    Shared& s = *this;
    std::exception_ptr error;
    while (!s.givingUp) {
        try {
            s.file = s.make();
            if (!s.file) throw platform::TrackFileError("no track was made");
            s.report.placedAt(s.file->path());
            s.inTrack = s.file->framesInTrack();
            s.framesBefore = s.inTrack;
        } catch (const platform::TrackFileError& e) {
            // A disk with no room for the track yet: what is handed over
            // waits in memory, as it does for a disk that fills later, and
            // the track is made once there is room.
            if (endsWithRoom(e.errorNumber()) && mayWaitForRoom()) {
                s.report.noRoomToBegin();
                s.waitForRoom();
                continue;
            }
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }
        break;
    }
    s.make = nullptr;
    if (s.file) return true;
    if (error) {
        captureLog(s.label + ": can't make the track: " + platform::errorText(error));
        if (s.failed) s.failed(error);
    }
    // Nothing to write into: what was queued and what comes is dropped
    // until the writing ends.
    std::unique_lock lock(s.mutex);
    s.broken = true;
    s.tail = s.head;
    s.markers.clear();
    s.progress.notify_all();
    s.wake.wait(lock, [&] { return s.ending || s.givingUp.load(); });
    Outcome outcome;
    if (!s.givingUp) outcome.unkeptFrames = s.handedOver.load();
    s.closed = true;
    lock.unlock();
    s.report.closed();
    outcome.unkeptSeconds = s.format.sampleRate > 0 ? static_cast<double>(outcome.unkeptFrames) / s.format.sampleRate : 0;
    s.progress.notify_all();
    s.outcome.set_value(outcome);
    return false;
}

void TrackWriter::run(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    // Thread names are limited to 15 characters.
    const std::string name = (s.label + "-writer").substr(0, 15);
    platform::nameThisThread(name);
    platform::TaskContext::Scope scope(s.context);
    if (!s.file && !s.makeTrack()) return;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.givingUp) break;
        if (s.beforeFirstWrite && (!s.markers.empty() || s.head != s.tail)) {
            // The first audio of the track waits until it may go in.
            const auto mayWrite = std::move(s.beforeFirstWrite);
            s.beforeFirstWrite = nullptr;
            s.busy = true;
            lock.unlock();
            mayWrite();
            lock.lock();
            s.busy = false;
            continue;
        }
        if (!s.markers.empty() && s.markers.front().at == s.tail) {
            const Shared::Marker marker = std::move(s.markers.front());
            s.markers.pop_front();
            s.busy = true;
            lock.unlock();
            s.writeMarker(marker);
            lock.lock();
            s.busy = false;
            s.progress.notify_all();
            continue;
        }
        uint64_t queued = s.head - s.tail;
        if (!s.markers.empty()) queued = std::min(queued, s.markers.front().at - s.tail);
        if (queued == 0) {
            if (s.behind) {
                s.behind = false;
                lock.unlock();
                s.report.caughtUp(*s.file);
                lock.lock();
                continue;
            }
            if (s.ending) break;
            s.waiting = true;
            s.progress.notify_all();
            s.wake.wait(lock);
            s.waiting = false;
            continue;
        }
        // While the disk keeps up, one batch an interval; at once for a
        // caller that waits for the queue to empty.
        const auto now = std::chrono::steady_clock::now();
        if (!s.ending && s.draining == 0 && now < s.lastBatch + batchInterval) {
            s.wake.wait_until(lock, s.lastBatch + batchInterval, [&] { return s.ending || s.givingUp || s.draining > 0; });
            continue;
        }
        const uint64_t at = s.slot(s.tail);
        const auto frames = static_cast<uint32_t>(std::min<uint64_t>({queued, s.capacity - at, UINT32_MAX}));
        s.busy = true;
        s.lastBatch = now;
        lock.unlock();
        const uint32_t taken = s.append(s.ring.data() + at * s.bytesPerFrame, frames);
        lock.lock();
        s.tail += taken;
        s.busy = false;
        s.progress.notify_all();
        // The disk has no room: what is queued waits in memory for it, the
        // end of the writing too, while the queue takes what comes meanwhile.
        if (taken < frames) s.wake.wait_for(lock, platform::TrackFile::retryInterval, [&] { return s.givingUp.load(); });
    }
    lock.unlock();
    // The file is closed here, on this thread: what it still holds goes to
    // the disk, or stays in its sidecar when the disk can't take it. What
    // reached neither counts as not kept.
    bool whole = true;
    try {
        s.file->close();
    } catch (const platform::TrackFileError&) {
        whole = false;
    }
    s.inTrack = s.file->framesInTrack();
    const int64_t dropped = s.file->framesDropped();
    // One account of what was lost: every frame handed over has its place
    // in the track (as itself, or as the silence that stands for it), so
    // what the track does not hold there, and what does not wait beside it
    // for recovery, is what was lost, whatever lost it (a full queue, a
    // disk that refused for good, the program's end while memory held it).
    const int64_t kept = s.inTrack.load() - s.framesBefore + (whole ? 0 : s.file->framesHeldBeside());
    s.file.reset();
    s.report.closed();
    Outcome outcome;
    lock.lock();
    s.fileDropped = dropped;
    s.closed = true;
    outcome.unkeptFrames = s.lostFrames(kept);
    lock.unlock();
    outcome.unkeptSeconds = s.format.sampleRate > 0 ? static_cast<double>(outcome.unkeptFrames) / s.format.sampleRate : 0;
    s.progress.notify_all();
    s.outcome.set_value(outcome);
}

std::unique_ptr<PcmBuffer> convertTape(const std::vector<float>& samples, double rate, const AudioFormat& format) {
    if (!(rate > 0) || format.sampleType != SampleType::float32 || format.channels == 0) return nullptr;
    std::vector<float> mono;
    const std::vector<float>* source = &samples;
    if (std::fabs(rate - format.sampleRate) > 1e-9 && !samples.empty()) {
        auto converted = platform::resampleClip(samples, static_cast<uint32_t>(std::lround(rate)),
                                                static_cast<uint32_t>(std::lround(format.sampleRate)));
        if (!converted) return nullptr;
        mono = std::move(*converted);
        source = &mono;
    }
    auto buffer = PcmBuffer::make(format, static_cast<uint32_t>(std::max<size_t>(source->size(), 1)));
    if (!buffer) return nullptr;
    auto frames = static_cast<uint32_t>(source->size());
    buffer->setFrameLength(frames);
    if (format.interleaved) {
        float* out = buffer->floatData(0);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < format.channels; ++c) out[static_cast<size_t>(f) * format.channels + c] = (*source)[f];
    } else {
        for (uint32_t c = 0; c < format.channels; ++c)
            if (frames) std::memcpy(buffer->floatData(c), source->data(), frames * sizeof(float));
    }
    return buffer;
}

}  // namespace scribwell
