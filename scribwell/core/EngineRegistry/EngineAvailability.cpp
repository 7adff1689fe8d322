/*
 * Decides for an engine name whether it can be offered, and words the reason when it can't. of()
 * goes through the local engines first, then the cloud services, and ends with a refusal for
 * unknown names. An empty result means the engine runs. No verdict is stored in this code, so a
 * key or model added later counts at the next call.
 */
#include "scribwell/core/EngineRegistry/EngineAvailability.h"

#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "scribwell/core/Config/Credentials.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Parakeet/ParakeetEngine.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {

// Doubles as the list of cloud services: a name without a title here is never checked for a key
// and falls through to the last answer of of(). The match is exact, so "OpenAI" is not found while
// "openai" is.
std::optional<std::string> serviceTitle(const std::string& engine) {
    if (engine == "assemblyai") return "AssemblyAI";
    if (engine == "openai") return "OpenAI";
    if (engine == "elevenlabs") return "ElevenLabs";
    return std::nullopt;
}

// True when the int8 models are already in the default cache folder or the registry's address was
// changed from its default. An error while looking counts as not found, so the address still
// decides.
bool parakeetCanCome() {
    const auto version = ParakeetEngine::configuredVersion();
    try {
        if (brookvoice::AsrModels::modelsExist(brookvoice::AsrModels::defaultCacheDirectory(version), version,
                                               brookvoice::ParakeetEncoderPrecision::int8))
            return true;
    } catch (const std::exception&) {
    }
    // A mirror of the models may hold a copy that is fetched when it is used.
    return brookvoice::ModelRegistry::baseURL() != brookvoice::ModelRegistry::defaultBaseURL;
}

}  // namespace

EngineAvailability EngineAvailability::of(const std::string& engine) {
    if (engine == "whisper") return {};
    if (engine == "parakeet") {
        if (parakeetCanCome()) return {};
        // Any configured version other than v2 is reported as v3.
        const auto which = ParakeetEngine::configuredVersion() == brookvoice::AsrModelVersion::v2
                               ? UnpublishedModel::Which::parakeetV2
                               : UnpublishedModel::Which::parakeetV3;
        return {UnpublishedModel::sentence(which), localised("model not on this computer", "модели нет на компьютере")};
    }
    if (engine == "gigaam") {
        // This really tries to load the library, so a file that exists but can't be loaded is
        // refused too.
        if (GigaAMCPPRuntime::libraryLoads()) return {};
        const std::string library = GigaAMCPPRuntime::defaultLibrary();
        return {localised("GigaAM needs its runner library, " + library + ", which doesn't load on this computer.",
                          "GigaAM нужна библиотека запуска " + library + ", а она не загружается на этом компьютере."),
                localised("needs its runner library", "нужна библиотека запуска")};
    }
    if (auto title = serviceTitle(engine)) {
        // For "openai" without a key the sentence reads "There's no OpenAI API key: add one in
        // Settings."
        if (Credentials::hasTranscriptionKey(engine)) return {};
        return {localised("There's no " + *title + " API key: add one in Settings.",
                          "Нет ключа API " + *title + ": добавьте его в настройках."),
                localised("no API key", "нет ключа API")};
    }
    return {localised("This engine doesn't run on this computer.", "Этот движок не работает на этом компьютере."),
            localised("not on this computer", "не на этом компьютере")};
}

}  // namespace scribwell
