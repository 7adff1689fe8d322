#pragma once
// The recogniser of a dictation engine setting.
#include <memory>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Dictation/DictationRecognizer.h"

namespace scribwell {

// Parakeet: the transducer recogniser; GigaAM: the GGUF runner's model.
std::shared_ptr<DictationRecognizer> makeDictationRecognizer(Config::DictationEngine engine);

}  // namespace scribwell
