/*
 * Turns a snapshot of the machine into the list of what setup still lacks, and puts that list into
 * words. Nothing is queried here, so the answer is as fresh as the snapshot. The order in which
 * outstanding() adds entries is the order in which sentence() names them.
 */
#include "scribwell/core/Setup/SetupProgress.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

std::vector<SetupProgress::Missing> SetupProgress::outstanding() const {
    using K = Missing::Kind;
    std::vector<Missing> list;
    // `enabled` and `unavailable` both add nothing.
    if (machine.loginItem == LoginItemState::notRegistered || machine.loginItem == LoginItemState::needsApproval)
        list.push_back(Missing::of(K::startAtLogin));
    // Whatever isn't `granted` is listed, including the `unknown` of a snapshot not filled in.
    if (machine.microphone != SetupPermissions::State::granted) list.push_back(Missing::of(K::microphone));
    // A test that hasn't run counts as missing, just like one that was silent or refused.
    if (!machine.systemAudio || machine.systemAudio->kind != SetupPermissions::SystemAudioResult::Kind::heard)
        list.push_back(Missing::of(K::systemAudio));
    if (machine.missingLocalModel) list.push_back(Missing::localModel(*machine.missingLocalModel));
    if (machine.liveModelWanted && !machine.liveModelReady) list.push_back(Missing::of(K::liveModel));
    if (machine.summaryToolMissing) list.push_back(Missing::of(K::summaryTool));
    return list;
}

std::string SetupProgress::Missing::described() const {
    switch (kind) {
        case Kind::startAtLogin: return localised("start at login", "запуск при входе");
        case Kind::microphone: return localised("microphone", "микрофон");
        case Kind::systemAudio: return localised("system audio", "звук системы");
        case Kind::liveModel: return localised("live model", "модель для расшифровки на лету");
        case Kind::summaryTool: return localised("something to summarise with", "модель для саммари");
        case Kind::localModel:
            if (engine == "whisper") return "Whisper";
            if (engine == "gigaam") return "GigaAM";
            // Any other engine id ends up here too.
            return "parakeet";
    }
    return {};
}

// A microphone and a Whisper model missing give "Left: microphone, Whisper"; a single entry gets
// its own wording.
std::string SetupProgress::sentence(const std::vector<Missing>& missing) {
    if (missing.empty()) return localised("Everything Vesk needs is granted.", "Всё, что нужно Vesky, разрешено.");
    if (missing.size() == 1) return localised("One thing left: ", "Осталось одно: ") + missing.front().described();
    std::string joined;
    for (size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i].described();
    return localised("Left: ", "Осталось: ") + joined;
}

}  // namespace scribwell
