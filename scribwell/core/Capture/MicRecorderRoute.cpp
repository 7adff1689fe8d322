// Which microphone the recorder records, and following it when the call or
// the default microphone changes.
#include <utility>

#include "platform/audio/PulseConnection.h"
#include "scribwell/core/Capture/CaptureLog.h"
#include "scribwell/core/Capture/MicRecorder.h"
#include "scribwell/core/Capture/MicRoute.h"

namespace scribwell {

// The result is empty when neither a call nor the server's default offers a microphone. A refused
// device is passed over here until its back-off ends.
std::optional<AudioDeviceID> MicRecorder::routeTarget() {
    // Without a call to follow, the route is the default microphone.
    if (followedCallApps_.empty()) return AudioDevices::defaultInput();
    auto preferred = MicRoute::preferred(followedCallApps_);
    return MicRoute::target(preferred, AudioDevices::defaultInput(), refused_, Clock::now());
}

std::optional<std::string> MicRecorder::bindInputDevice() {
    // keepSource_ is used up by one binding, so a restart that stays on its microphone sets it
    // again each time. The match is by name because the server gives a device that went away and
    // came back a new index. If no microphone matches, the route decides.
    if (auto keep = std::exchange(keepSource_, std::nullopt)) {
        auto connection = platform::PulseConnection::shared();
        auto sources = connection ? connection->sources() : std::nullopt;
        if (sources)
            for (const auto& s : *sources)
                if (s.name == *keep && AudioDevices::isMicrophone(s)) {
                    boundDevice_ = s.index;
                    boundDeviceName_ = s.description.empty() ? s.name : s.description;
                    return boundSource_ = s.name;
                }
    }
    boundSource_ = bindRoutedDevice();
    return boundSource_;
}

std::optional<std::string> MicRecorder::bindRoutedDevice() {
    auto current = AudioDevices::defaultInput();
    boundChosenDevice_ = false;
    auto target = followedCallApps_.empty() ? current : routeTarget();
    // With default 3 and a call on 7 this branch binds 7. It is also taken when there is no
    // default at all.
    if (target && (!current || *target != *current)) {
        auto name = AudioDevices::name(*target);
        auto sourceName = AudioDevices::sourceName(*target);
        if (sourceName) {
            boundDevice_ = target;
            boundDeviceName_ = name;
            boundChosenDevice_ = true;
            captureLog("mic: recording " + name.value_or("?") + ", the microphone the call is on");
            return sourceName;
        }
        boundDevice_ = current;
        boundDeviceName_ = current ? AudioDevices::name(*current) : std::nullopt;
        // Without the refusal, routeTarget would go on naming this device, examineRoute would find
        // it different from boundDevice_, and capture would be restarted for it over and over.
        refused_.refuse(*target, Clock::now());
        captureLog("warning: cannot record " + name.value_or("?") + " (" + AudioDevices::missingSourceError() + ") — using the default mic");
    } else {
        boundDevice_ = current;
        boundDeviceName_ = current ? AudioDevices::name(*current) : std::nullopt;
    }
    if (boundDevice_) return AudioDevices::sourceName(*boundDevice_);
    return std::nullopt;
}

void MicRecorder::listenForDefaultInputChanges() {
    std::weak_ptr<bool> alive = alive_;
    try {
        watchConnection_ = platform::PulseConnection::sharedOrThrow();
        // The event does not say which server setting changed, so the callback only queues
        // examineRoute, which compares the route with the bound device on the capture queue.
        defaultInputListener_ = watchConnection_->subscribe([this, alive](platform::PulseConnection::Facility facility,
                                                                          platform::PulseConnection::Change, uint32_t) {
            if (facility != platform::PulseConnection::Facility::server || alive.expired()) return;
            captureQueue_->async([this] { examineRoute(); });
        });
    } catch (const platform::PulseError& e) {
        watchConnection_.reset();
        captureLog("warning: cannot watch the default microphone (" + std::to_string(e.code()) + ") — a mid-meeting change will not be followed");
    }
}

void MicRecorder::stopListeningForDefaultInputChanges() {
    // Unsubscribing needs the connection, so it comes before the reset. A second call finds
    // nothing to undo.
    if (watchConnection_ && defaultInputListener_) watchConnection_->unsubscribe(defaultInputListener_);
    defaultInputListener_ = 0;
    watchConnection_.reset();
}

void MicRecorder::examineRoute() {
    if (!isRecording_ || restartPending_) return;
    auto target = routeTarget();
    if (!target || target == boundDevice_) return;
    captureQueue_->after(std::chrono::duration<double>(1.5), [this, target] {
        if (!isRecording_ || restartPending_) return;
        // The move must still hold after the wait: if the default goes from 3 to 5 and back within
        // a second, the target is 3 again and nothing restarts. Of several checks waiting on one
        // move, the later ones find the device already bound.
        if (routeTarget() != target || target == boundDevice_) return;
        captureLog("mic: microphone moved to " + AudioDevices::name(*target).value_or("?") + " (was " + boundDeviceName_.value_or("?") +
                   ") — following it");
        restartPending_ = true;
        // Passing true leaves keepSource_ empty, so the new binding follows the route instead of
        // the old source.
        restartCapture(true);
    });
}

void MicRecorder::follow(std::vector<std::string> callApps) {
    captureQueue_->async([this, callApps = std::move(callApps)] {
        // An unchanged list needs no new check; an empty one returns the route to the default
        // microphone.
        if (callApps == followedCallApps_) return;
        followedCallApps_ = callApps;
        examineRoute();
    });
}

void MicRecorder::checkRoute() {
    captureQueue_->async([this] { examineRoute(); });
}

}  // namespace scribwell
