#pragma once
// Whether a transcription engine can run on this computer now, and when it
// can't, why: the choices a menu offers are shown with this, and one that
// can't run is shown with its reason and can't be taken.
#include <optional>
#include <string>

namespace scribwell {

struct EngineAvailability {
    // Nothing when the engine can run; otherwise why not, as a sentence.
    std::optional<std::string> whyNot;
    // The same in a few words, for beside the engine's name: "no API key".
    std::string shortly;

    bool runs() const { return !whyNot; }

    // "parakeet", "whisper", "gigaam", "assemblyai", "openai", "elevenlabs".
    // Whisper runs wherever its model can come from; Parakeet needs its
    // supplied model (or a mirror of the models); GigaAM its runner library;
    // a cloud service its API key. Any other name can't run.
    static EngineAvailability of(const std::string& engine);
};

}  // namespace scribwell
