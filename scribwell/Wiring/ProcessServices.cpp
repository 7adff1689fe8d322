/*
 * Sets up process-wide services: registers the transcription engines, sends transcription progress
 * to the shared report and gives post-processing the coordinator's hooks.
 */
#include "scribwell/Wiring/ProcessServices.h"

#include "scribwell/EngineRegistry/EngineRegistry.h"
#include "scribwell/PostProcessing/PostProcessor.h"
#include "scribwell/PostProcessing/ProcessingProgress.h"
#include "scribwell/Resolver/EngineResolver.h"
#include "scribwell/Transcription/TranscriptionCoordinator.h"

namespace scribwell {

void installProcessServices() {
    registerTranscriptionEngines();
    // The current set is taken, one member replaced and the whole put back, so the other factories
    // are kept.
    auto factories = EngineResolver::factories();
    factories.transcribingFraction = [](double fraction) { ProcessingReport::shared().fraction(fraction); };
    EngineResolver::registerFactories(std::move(factories));
    PostProcessor::setPipelineHooks(TranscriptionCoordinator::postProcessingHooks());
    installCommandLineServices();
}

}  // namespace scribwell
