/*
 * Connects the engines, the progress report and the pipeline hooks at start-up, then adds the
 * command-line services, so a process that calls this needn't install those itself.
 */
#include "scribwell/app/Wiring/ProcessServices.h"
#include "scribwell/commandline/CommandLine/CommandLineServices.h"

#include "scribwell/core/EngineRegistry/EngineRegistry.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"

namespace scribwell {

void installProcessServices() {
    registerTranscriptionEngines();
    // Starts from the resolver's current factories and sets one member, so the others are handed
    // back as they were.
    auto factories = EngineResolver::factories();
    factories.transcribingFraction = [](double fraction) { ProcessingReport::shared().fraction(fraction); };
    EngineResolver::registerFactories(std::move(factories));
    PostProcessor::setPipelineHooks(TranscriptionCoordinator::postProcessingHooks());
    installCommandLineServices();
}

}  // namespace scribwell
