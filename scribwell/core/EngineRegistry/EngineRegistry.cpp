/*
 * Connects the resolver to the Parakeet and cloud engines by handing it functions that make or
 * probe them on request.
 */
#include "scribwell/core/EngineRegistry/EngineRegistry.h"

#include "scribwell/core/Cloud/CloudEngines.h"
#include "scribwell/core/Parakeet/ParakeetEngine.h"
#include "scribwell/core/Resolver/EngineResolver.h"

namespace scribwell {

void registerTranscriptionEngines() {
    registerParakeetEngine();
    // The current set is read, changed in two places and written back, so other factories stay.
    // Reading it after registerParakeetEngine() keeps whatever that call registered.
    EngineResolver::Factories factories = EngineResolver::factories();
    factories.cloud = [](const std::string& provider) { return CloudEngines::make(provider); };
    factories.reachable = [](const std::string& provider) { return CloudEngines::reachable(provider); };
    EngineResolver::registerFactories(std::move(factories));
}

}  // namespace scribwell
