#include "scribwell/windows/Surfaces/LiveTranscriptionService.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

void NullLiveTranscription::beginRecording(bool enabled, const std::optional<std::string>&, Update update, Attach) {
    {
        std::lock_guard guard(mutex_);
        update_ = update;
    }
    // Asked for live transcription, it says so instead of showing an empty
    // transcript as if nobody spoke.
    LiveTranscriptSnapshot snapshot{true, enabled, {}, LiveTranscriptSnapshot::Status::paused, {}};
    if (enabled) {
        snapshot.status = LiveTranscriptSnapshot::Status::error;
        snapshot.errorMessage = localised("not available in this build", "недоступна в этой сборке");
    }
    if (update) update(snapshot);
}

void NullLiveTranscription::setEnabled(bool enabled, const std::optional<std::string>& language) {
    Update update;
    {
        std::lock_guard guard(mutex_);
        update = update_;
    }
    // Only while a recording feeds it, as the real one.
    if (update) beginRecording(enabled, language, update, {});
}

void NullLiveTranscription::finishRecording() {
    Update update;
    {
        std::lock_guard guard(mutex_);
        update = std::move(update_);
        update_ = nullptr;
    }
    if (update) update(LiveTranscriptSnapshot{});
}

}  // namespace scribwell
