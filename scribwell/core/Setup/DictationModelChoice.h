#pragma once
// Whether a dictation speech model can run on this computer, and when it
// can't, why and what helps: the dictation settings offer a model with this,
// and one that can't run is shown with its reason and can't be chosen.
// Parakeet (the speech package's v3 model) runs from a copy the user puts in
// the speech package's models folder, or from a mirror of the models named
// for it; GigaAM runs once its runner library loads, its model then
// downloading by itself. Reading this loads no model.
#include <optional>
#include <string>

#include "scribwell/core/Config/Config.h"

namespace scribwell {

struct DictationModelChoice {
    Config::DictationEngine engine = Config::DictationEngine::parakeet;
    // Nothing when the model can run; otherwise why not and what helps, as a sentence.
    std::optional<std::string> whyNot;
    // The same in a few words, for beside the model's name: "model not on this computer".
    std::string shortly;

    bool runs() const { return !whyNot; }

    // The model's name as the settings list it: "Parakeet", "GigaAM (Russian only)".
    std::string title() const;

    static DictationModelChoice of(Config::DictationEngine engine);

    bool operator==(const DictationModelChoice&) const = default;
};

}  // namespace scribwell
