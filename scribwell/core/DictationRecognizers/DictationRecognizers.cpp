/*
 * Turns the engine setting into a new, still unprepared recogniser; any value other than gigaam
 * gets Parakeet, so a newly added engine needs its own branch here.
 */
#include "scribwell/core/DictationRecognizers/DictationRecognizers.h"

#include "scribwell/core/DictationRecognizers/GigaAMDictation.h"
#include "scribwell/core/DictationRecognizers/ParakeetDictation.h"

namespace scribwell {

std::shared_ptr<DictationRecognizer> makeDictationRecognizer(Config::DictationEngine engine) {
    if (engine == Config::DictationEngine::gigaam) return std::make_shared<GigaAMDictation>();
    return std::make_shared<ParakeetDictation>();
}

}  // namespace scribwell
