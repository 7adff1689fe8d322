/*
 * Stands between the controller's live transcription interface and the coordinator that does the
 * work. Calls go down with the configured language turned into a prompt; snapshots and audio sinks
 * come back through wrapped callbacks that convert them to the controller's types. The adapter
 * keeps no recording state of its own, only the coordinator it owns.
 */
#include "scribwell/app/Wiring/LiveTranscriptionAdapter.h"

#include "scribwell/app/App/AppParts.h"
#include "scribwell/core/LiveTranscript/LiveTranscriptionLanguage.h"

namespace scribwell {

namespace {

LiveTranscriptSnapshot::Status serviceStatus(LiveTranscriptionStatus::Kind kind) {
    using From = LiveTranscriptionStatus::Kind;
    using To = LiveTranscriptSnapshot::Status;
    // Every enumerator returns from its own case, so the return after the switch is reached only
    // by a value outside the enum.
    switch (kind) {
    case From::error: return To::error;
    case From::idle: return To::idle;
    case From::paused: return To::paused;
    case From::loading: return To::loading;
    case From::live: return To::live;
    case From::modelMissing: return To::modelMissing;
    case From::overloaded: return To::overloaded;
    }
    return To::idle;
}

}  // namespace

LiveTranscriptSnapshot serviceSnapshot(const LiveTranscriptionSnapshot& snapshot) {
    LiveTranscriptSnapshot out;
    out.isRecording = snapshot.isRecording;
    out.isEnabled = snapshot.isEnabled;
    out.status = serviceStatus(snapshot.status.kind);
    // The message is copied only for an error; in any other state errorMessage keeps its default.
    if (snapshot.status.kind == LiveTranscriptionStatus::Kind::error) out.errorMessage = snapshot.status.message;
    out.entries.reserve(snapshot.entries.size());
    for (const auto& entry : snapshot.entries) {
        LiveTranscriptSnapshot::Entry e;
        // A resumed entry sets just its flag, and the speech fields stay at their defaults, so
        // readers must test resumed first.
        if (entry.kind == LiveTranscriptState::Entry::Kind::resumed) {
            e.resumed = true;
        } else {
            // The speaker becomes text here. StatusWindowAdapter::snapshot compares that text with
            // "them", so the two have to agree on the spelling.
            e.speaker = LiveTranscriptState::rawValue(entry.block.speaker);
            e.text = entry.block.text;
            e.startMilliseconds = entry.block.startMilliseconds;
            e.isProvisional = entry.block.isProvisional;
        }
        out.entries.push_back(std::move(e));
    }
    return out;
}

LiveTranscriptionAdapter::LiveTranscriptionAdapter(std::unique_ptr<LiveTranscriptionCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

void LiveTranscriptionAdapter::beginRecording(bool enabled, const std::optional<std::string>& language, Update update,
                                              Attach attach) {
    LiveTranscriptionCoordinator::UpdateHandler onUpdate;
    // An empty callback stays empty. Wrapping it regardless would give the coordinator a handler
    // that looks usable but has nothing to call.
    if (update)
        onUpdate = [update = std::move(update)](const LiveTranscriptionSnapshot& s) { update(serviceSnapshot(s)); };
    LiveTranscriptionCoordinator::AttachHandler onAttach;
    if (attach)
        onAttach = [attach = std::move(attach)](std::optional<LiveTranscriptionCoordinator::SessionSinks> sinks) {
            // The absence of sinks is passed on as nullopt, so the receiver hears of it too. When
            // present, both sinks are moved out, which is fine because this lambda has its own
            // copy of the optional.
            if (sinks)
                attach(SessionSinks{std::move(sinks->mic), std::move(sinks->system)});
            else
                attach(std::nullopt);
        };
    coordinator_->beginRecording(enabled, LiveTranscriptionLanguage::prompt(language), std::move(onUpdate),
                                 std::move(onAttach));
}

// Converts the language just as beginRecording does, so switching on later uses the same prompt
// for the same setting.
void LiveTranscriptionAdapter::setEnabled(bool enabled, const std::optional<std::string>& language) {
    coordinator_->setEnabled(enabled, LiveTranscriptionLanguage::prompt(language));
}

void LiveTranscriptionAdapter::finishRecording() { coordinator_->finishRecording(); }

void installLiveTranscription(AppParts& parts) {
    parts.liveTranscription = []() -> std::unique_ptr<LiveTranscriptionService> {
        return std::make_unique<LiveTranscriptionAdapter>(
            std::make_unique<LiveTranscriptionCoordinator>(LiveTranscriptionModelStore()));
    };
}

}  // namespace scribwell
