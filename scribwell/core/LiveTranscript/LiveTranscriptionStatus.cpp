/*
 * Turns a live transcription state into the single line shown to the user, in the interface
 * language; only a failure carries text of its own, appended untranslated.
 */
#include "scribwell/core/LiveTranscript/LiveTranscriptionStatus.h"

#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

std::string LiveTranscriptionStatus::line() const {
    switch (kind) {
    case Kind::idle: return "";
    case Kind::paused: return localised("off", "выключена");
    case Kind::loading: return localised("loading model\xE2\x80\xA6", "загружаю модель\xE2\x80\xA6");
    case Kind::live: return localised("on this computer", "на этом компьютере");
    case Kind::modelMissing: return UnpublishedModel::sentence(UnpublishedModel::Which::liveTranscript);
    case Kind::overloaded:
        return localised("stopped \xE2\x80\x94 the computer couldn't keep up", "остановлена \xE2\x80\x94 компьютер не успевает");
    case Kind::error: return localised("stopped \xE2\x80\x94 ", "остановлена \xE2\x80\x94 ") + message;
    }
    // Each enumerator returns above, so this covers only a kind value outside the enumeration.
    return "";
}

}  // namespace scribwell
