// Keeping the microphone track continuous: rebuilding the capture stream
// when the device is reconfigured or goes away, falling back to raw capture
// when voice processing delivers nothing, and closing every hole in the track
// with bridge audio or silence.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "scribwell/core/Capture/AudioDevices.h"

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/ErrorText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Capture/CaptureLog.h"
#include "scribwell/core/Capture/MicRecorder.h"

namespace scribwell {

namespace {

double seconds(MicRecorder::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void MicRecorder::handleConfigChange() {
    if (!isRecording_ || restartPending_) return;
    restartPending_ = true;
    auto now = Clock::now();
    double elapsed = seconds(now - attachedAt_);
    bool running = engineRunning();
    if (elapsed <= 1.5 && running) {
        double delay = std::max(seconds(attachedAt_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(5.0)) - now), 0.5);
        captureQueue_->after(std::chrono::duration<double>(delay), [this] {
            if (!isRecording_) return;
            if (audioIsFlowing()) {
                restartPending_ = false;
                captureLog("mic: configuration change was our own — capture is alive");
            } else {
                captureLog("mic: no audio after the engine was reconfigured — restarting capture");
                restartCapture();
            }
        });
        return;
    }
    captureLog("mic: input device reconfigured (call app?) — restarting capture");
    captureQueue_->after(std::chrono::duration<double>(0.5), [this] { restartCapture(); });
}

bool MicRecorder::audioIsFlowing() {
    auto last = withState([](LockedState& s) { return s.lastBufferAt; });
    auto now = Clock::now();
    return last && *last > attachedAt_ && seconds(now - *last) < 1.0;
}

void MicRecorder::restartCapture(bool followRoute) {
    restartPending_ = false;
    if (!isRecording_) return;
    keepSource_ = followRoute ? std::nullopt : boundSource_;
    stopEngine();
    auto now = Clock::now();
    size_t index;
    int recent;
    withState([&](LockedState& s) {
        index = s.log.open(now, s.audioEndAt ? s.audioEndAt : s.lastBufferAt);
        recent = s.log.recent(30, now);
    });
    if (recent >= 3) captureLog("warning: " + std::to_string(recent) + " mic restarts in 30s — capturing raw");
    bool voice = voiceProcessingSetting();
    openBridge();
    try {
        attachWithFallbacks(recent < 3 && voice, true);
    } catch (const NoMicrophone& none) {
        // Only outputs' monitors are left: the gap stays open (silence) and
        // the first microphone to appear is taken.
        tellNoMicrophone(none, false);
        scheduleRetry();
        return;
    } catch (...) {
        captureLog("mic: retrying restart in 2s");
        scheduleRetry();
        return;
    }
    noteRestart(index);
    // Back on the microphone it had: a default changed meanwhile, and left
    // so, is followed as any change is.
    if (!followRoute) captureQueue_->async([this] { examineRoute(); });
}

void MicRecorder::scheduleRetry() {
    captureQueue_->after(std::chrono::duration<double>(2.0), [this] {
        // Unless a route change brought the capture back meanwhile.
        if (isRecording_ && !engine_) restartCapture();
    });
}

void MicRecorder::noteRestart(size_t index) {
    auto inputNow = boundDevice_ ? AudioDevices::name(boundDevice_) : AudioDevices::defaultInputName();
    auto outputNow = AudioDevices::defaultOutputName();
    bool voice = engineVoiceProcessing();
    withState([&](LockedState& s) {
        if (index >= s.log.entries.size()) return;
        auto& entry = s.log.entries[index];
        entry.voiceProcessing = voice;
        entry.inputWas = inputDevice_;
        entry.inputNow = inputNow;
        entry.outputWas = outputDevice_;
        entry.outputNow = outputNow;
    });
    captureLog("mic: capture restarted — in " + inputDevice_.value_or("?") + " → " + inputNow.value_or("?") + ", out " +
               outputDevice_.value_or("?") + " → " + outputNow.value_or("?") + ", voiceProcessing=" + (voice ? "true" : "false"));
    inputDevice_ = inputNow;
    outputDevice_ = outputNow;
}

void MicRecorder::fallBackToRaw() {
    if (!isRecording_) return;
    captureLog("warning: voice processing delivered silence — restarting mic raw");
    stopEngine();
    if (!attachedReusingFile_) {
        voiceFellSilentAtStart_ = true;
        std::shared_ptr<TrackWriter> writer;
        withState([&](LockedState& s) {
            writer = std::move(s.writer);
            s.timeline.forgetStart();
        });
        // The silent track is given up without waiting for the disk: the new
        // track replaces it once its writer has let go of it.
        giveUpWriter(writer);
        writer.reset();
        openBridge();
        try {
            attachWithFallbacks(false, false);
        } catch (...) {
            auto error = std::current_exception();
            auto bridge = withState([](LockedState& s) { return std::move(s.bridge); });
            if (bridge) bridge->close();
            captureLog("mic raw fallback failed: " + platform::errorText(error) + " — session continues without mic track");
            giveUpWriter(withState([](LockedState& s) { return std::move(s.writer); }));
            // No silent track is left in its place: it goes once its writers
            // have let go of it, on a thread of its own.
            platform::DetachedWork::start([place = trackPlace_, closing = givenUp_] {
                for (const auto& closed : closing) closed.wait();
                // A track never made leaves nothing to take away; one made
                // goes from the folder it was made in, wherever that is now.
                if (const auto made = place->get()) made->folder->remove(made->name);
            });
        }
        return;
    }
    auto now = Clock::now();
    size_t index = withState([&](LockedState& s) { return s.log.open(now, s.audioEndAt ? s.audioEndAt : s.lastBufferAt); });
    openBridge();
    keepSource_ = boundSource_;
    try {
        attach(false, true);
    } catch (...) {
        captureLog("mic raw fallback failed: " + platform::errorText(std::current_exception()) + " — retrying in 2s");
        scheduleRetry();
        return;
    }
    noteRestart(index);
    captureQueue_->async([this] { examineRoute(); });
}

void MicRecorder::openBridge() {
    if (withState([](LockedState& s) { return s.bridge != nullptr; })) return;
    // The route is asked only when there is a wired input to choose from.
    auto inputs = AudioDevices::inputs();
    if (std::none_of(inputs.begin(), inputs.end(), [](const AudioInput& i) { return MicBridge::isWired(i.transport); })) return;
    auto choice = MicBridge::choose(inputs, routeTarget());
    if (!choice) return;
    std::weak_ptr<bool> alive = alive_;
    auto bridge = std::shared_ptr<MicBridge>(MicBridge::make(*choice, [this, alive] {
        if (alive.expired()) return false;
        return withState([](LockedState& s) { return s.muted || s.heldForDictation; });
    }));
    if (!bridge) return;
    withState([&](LockedState& s) {
        s.bridge = bridge;
        s.bridgeHeldSince.reset();
    });
    bridge->open();
}

bool MicRecorder::holdsForBridgeLocked(LockedState& s, Clock::time_point now) {
    if (!s.bridge) return false;
    if (!s.bridgeHeldSince) s.bridgeHeldSince = now;
    return seconds(now - *s.bridgeHeldSince) < 5.0;
}

MicRecorder::GapClosure MicRecorder::closeGapLocked(LockedState& s, Clock::time_point now, double carried, double rate) {
    GapClosure result;
    auto openIndex = s.log.openIndex;
    auto gap = s.log.close(now, carried);
    double remainder = 0;
    if (s.bridge) {
        result.bridge = std::move(s.bridge);
        s.bridgeHeldSince.reset();
        auto recording = result.bridge->tape().finish();
        double r = recording.rate;
        size_t count = recording.samples.size();
        double bridged = r > 0 ? std::max(static_cast<double>(count) / r - carried, 0.0) : 0.0;
        double used, surplus;
        if (gap) {
            double g = std::max(*gap, 0.0);
            used = std::min(g, bridged);
            remainder = g - used;
            surplus = bridged - used;
        } else {
            used = bridged;
            surplus = 0;
        }
        size_t start = std::min(count, static_cast<size_t>(r * surplus));
        size_t end = std::min(count, start + static_cast<size_t>(r * used));
        if (end > start) {
            auto ms = static_cast<int64_t>(static_cast<double>(end - start) / r * 1000.0);
            if (gap && openIndex && *openIndex < s.log.entries.size()) {
                s.log.entries[*openIndex].bridgedMs = ms;
                s.log.entries[*openIndex].bridgedFrom = result.bridge->input().name;
            } else {
                s.bridgedFrom = result.bridge->input().name;
                s.bridgedMs = ms;
            }
            TrackWriter::Tape tape;
            tape.rate = r;
            tape.samples.assign(recording.samples.begin() + static_cast<long>(start), recording.samples.begin() + static_cast<long>(end));
            result.tape = std::move(tape);
            s.timeline.place(now - CaptureTimeline::seconds(carried + used));
        }
    }
    // The first frame of what is written: captured `carried` before `now`.
    s.timeline.place(now - CaptureTimeline::seconds(carried));
    if (gap) {
        double rest = result.bridge ? remainder : *gap;
        double padded = std::min(rest, TrackWriter::longestGapSeconds);
        if (padded < rest && openIndex) s.log.notePadded(padded, *openIndex);
        result.silence = padded > 0.05 && rate > 0 ? static_cast<uint32_t>(rate * padded) : 0;
    }
    return result;
}

MicRecorder::GapClosure MicRecorder::closeGap(Clock::time_point now, double carried, double rate) {
    std::function<void()> startMoved;
    auto result = withState([&](LockedState& s) {
        const bool started = s.timeline.start().has_value();
        // Placed from the timing of the stream delivering now, it moves
        // with that stream's as that settles.
        auto closure = closeGapLocked(s, now, carried, rate);
        if (!started && s.timeline.start()) startMoved = s.startMoved;
        return closure;
    });
    if (startMoved) startMoved();
    if (result.bridge) {
        auto bridge = result.bridge;
        result.bridge.reset();
        bridge->close();
        int64_t ms = 0;
        if (result.tape) {
            auto r = static_cast<int64_t>(result.tape->rate);
            if (r > 0) ms = static_cast<int64_t>(result.tape->samples.size()) * 1000 / r;
        }
        captureLog("mic: bridge from " + bridge->input().name.value_or("?") + " covered " + std::to_string(ms) + " ms");
        // Its connection is torn down off the audio thread.
        if (!captureQueue_->isCurrent()) {
            captureQueue_->async([bridge = std::move(bridge)]() mutable { bridge.reset(); });
        }
    }
    return result;
}

}  // namespace scribwell
