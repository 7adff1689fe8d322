/*
 * Gives the live transcript's speakers and engine states their short wording in the interface
 * language.
 */
#include "scribwell/RecordingSurfaces/LiveTranscript.h"

#include "scribwell/Support/InterfaceLanguage.h"

namespace scribwell {

std::string LiveTranscript::label(Speaker speaker) {
    return speaker == Speaker::you ? localised("You", "Вы") : localised("Them", "Они");
}

std::string LiveTranscript::statusText(const Status& status) {
    switch (status.kind) {
    case Status::Kind::idle: return "";
    case Status::Kind::paused: return localised("off", "выключена");
    case Status::Kind::loading: return localised("loading model\u2026", "загружаю модель\u2026");
    case Status::Kind::live: return localised("on this computer", "на этом компьютере");
    case Status::Kind::modelMissing: return localised("model not downloaded", "модель не скачана");
    case Status::Kind::overloaded:
        return localised("stopped \u2014 the computer couldn't keep up", "остановлена \u2014 компьютер не успевает");
    // Only this kind uses the message: "no memory" reads "stopped — no memory" in English.
    case Status::Kind::error: return localised("stopped \u2014 ", "остановлена \u2014 ") + status.message;
    }
    // Each kind returns above; this covers a value outside the enumeration.
    return "";
}

}  // namespace scribwell
