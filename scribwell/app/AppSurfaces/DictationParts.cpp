/*
 * Stores a factory holding a copy of makeRecognizer; each call of it builds a new
 * DesktopDictation.
 */
#include "scribwell/app/AppSurfaces/DictationParts.h"

#include "scribwell/app/App/AppParts.h"

namespace scribwell {

void installDictation(AppParts& parts, DesktopDictation::MakeRecognizer makeRecognizer) {
    parts.dictation = [makeRecognizer] { return std::make_unique<DesktopDictation>(makeRecognizer); };
}

}  // namespace scribwell
