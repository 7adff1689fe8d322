#include "scribwell/Wiring/ProcessServices.h"

#include "scribwell/EngineRegistry/EngineRegistry.h"
#include "scribwell/PostProcessing/PostProcessor.h"
#include "scribwell/PostProcessing/ProcessingProgress.h"
#include "scribwell/Recording/RecordingSession.h"
#include "scribwell/Resolver/EngineResolver.h"
#include "scribwell/Setup/LiveRecordings.h"
#include "scribwell/Transcription/TranscriptionCoordinator.h"

namespace scribwell {

void installProcessServices() {
    registerTranscriptionEngines();
    auto factories = EngineResolver::factories();
    factories.transcribingFraction = [](double fraction) { ProcessingReport::shared().fraction(fraction); };
    EngineResolver::registerFactories(std::move(factories));
    PostProcessor::setPipelineHooks(TranscriptionCoordinator::postProcessingHooks());

    auto& live = LiveRecordings::shared();
    live.inProgress = [](const std::filesystem::path& root) {
        std::vector<LiveRecordings::InProgress> out;
        for (const auto& r : RecordingSession::inProgress(root)) out.push_back({r.dir, r.pid, r.started, r.ownerIsAlive});
        return out;
    };
    live.recoverInterrupted = [](const std::filesystem::path& root) { RecordingSession::recoverInterrupted(root); };
}

}  // namespace scribwell
