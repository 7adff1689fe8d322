#pragma once
// The application controller's live transcription: the live coordinator
// behind the controller's service interface. The configured language becomes
// the recogniser's prompt, and the coordinator's snapshot the controller's.
#include <memory>

#include "scribwell/core/LiveTranscription/LiveTranscriptionCoordinator.h"
#include "scribwell/windows/Surfaces/LiveTranscriptionService.h"

namespace scribwell {

// The controller's form of a coordinator snapshot.
LiveTranscriptSnapshot serviceSnapshot(const LiveTranscriptionSnapshot& snapshot);

struct AppParts;

class LiveTranscriptionAdapter final : public LiveTranscriptionService {
public:
    explicit LiveTranscriptionAdapter(std::unique_ptr<LiveTranscriptionCoordinator> coordinator);

    void beginRecording(bool enabled, const std::optional<std::string>& language, Update update,
                        Attach attach) override;
    void setEnabled(bool enabled, const std::optional<std::string>& language) override;
    void finishRecording() override;

private:
    std::unique_ptr<LiveTranscriptionCoordinator> coordinator_;
};

// Gives the running application the live coordinator over the standard
// model folder.
void installLiveTranscription(AppParts& parts);

}  // namespace scribwell
