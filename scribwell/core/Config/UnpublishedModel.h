#pragma once
// The speech package's own models (Parakeet's, the live transcript's and
// the one that tells the far end's voices apart) are published only for another computer's model runtime: here they run
// from a copy the user supplies in the models folder, or not at all. This
// is the one sentence that says so wherever such a model is missing, and
// the error that carries it.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace scribwell {

struct UnpublishedModel {
    enum class Which { parakeetV2, parakeetV3, liveTranscript, voiceSeparation };

    // The speech package's models folder: "<data folder>/Brookvoice/Models".
    static std::filesystem::path folder();

    // "The Parakeet v3 model is not published for this computer's model
    // runtime; a supplied copy goes in ~/.local/share/Brookvoice/Models.",
    // in the interface language.
    static std::string sentence(Which which);
    // What a choice that needs such a model says while it is not here:
    // "Needs the live-transcript model, which is not published for this
    // computer: it runs only from a copy you put in ~/.local/share/Brookvoice/Models.",
    // in the interface language.
    static std::string needs(Which which);
    // The same sentence in English, for logs and error texts.
    static std::string englishSentence(Which which);
    // Which model a text (an error's description, a line of a session log)
    // says is missing; none when it is not this sentence.
    static std::optional<Which> named(const std::string& text);

    // A model that is not on this computer and could not be fetched; its
    // description is the English sentence.
    class Missing : public std::runtime_error {
    public:
        explicit Missing(Which which);
        Which which() const { return which_; }

    private:
        Which which_;
    };
};

}  // namespace scribwell
