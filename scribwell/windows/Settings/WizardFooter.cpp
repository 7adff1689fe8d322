#include "scribwell/windows/Settings/WizardFooter.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

WizardFooter WizardFooter::compute(const Input& in) {
    using Kind = SetupForm::CheckPhase::Kind;
    WizardFooter f;
    f.backShown = in.step != 0;
    f.primaryTitle = localised("Next", "Дальше");
    switch (in.step) {
        case 0:
            f.primaryTitle = localised("Start", "Начать");
            break;
        case 1:
            f.note = in.accessSentence;
            // "Allow" while anything of the microphone, the system audio, the
            // calendar folder and the login item is still to ask; then the
            // page moves on.
            if (in.nextGrant != SetupForm::NextGrant::none) {
                f.primaryTitle = localised("Allow", "Разрешить");
                f.primaryEnabled = !in.granting;
            } else {
                f.primaryEnabled = in.microphoneGranted && !in.warningVisible;
                f.skipShown = !in.microphoneGranted;
            }
            break;
        case 6:
            f.skipShown = true;
            if (in.phase.kind == Kind::ready) {
                f.primaryTitle = localised("Start the check", "Начать проверку");
            } else if (in.phase.kind == Kind::finished) {
                f.primaryTitle = in.phase.worked ? localised("Done", "Готово") : localised("Check again", "Проверить ещё раз");
                f.skipShown = !in.phase.worked;
            } else {
                f.primaryTitle = localised("Checking…", "Идёт проверка…");
                f.primaryEnabled = false;
            }
            break;
        default:
            // Nothing can be granted from here: the note says what the key
            // needs, and the page moves on.
            if (in.step == 5 && in.keyNeedsAccessibility) {
                f.note = localised("The key needs to be watched: run Vesk in an X11 session.",
                                   "Клавише нужно слежение: запускайте Vesky в сеансе X11.");
            } else if (in.downloadRuns) {
                f.note = localised("The model is downloading. You can go on.", "Модель скачивается. Можно идти дальше.");
            }
            break;
    }
    return f;
}

}  // namespace scribwell
