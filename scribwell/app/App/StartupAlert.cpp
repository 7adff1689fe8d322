/*
 * Builds the alert text from failed checks, supplies two localised notices, and arms an exit
 * handler that ends the process early.
 */
#include "scribwell/app/App/StartupAlert.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

std::string StartupAlert::body(const std::vector<Check>& checks) {
    std::string text;
    for (const auto& check : checks) {
        if (check.status.kind != CheckStatus::Kind::fail) continue;
        std::string paragraph;
        if (check.explained) {
            paragraph = *check.explained;
        } else {
            paragraph = check.name + ": " + check.status.text;
            if (check.remediation) paragraph += "\n" + *check.remediation;
        }
        // Added only once text exists, so a single failure stands without blank lines.
        if (!text.empty()) text += "\n\n";
        text += paragraph;
    }
    return text;
}

std::string StartupAlert::message() { return localised("Vesk could not start", "Vesky не удалось запуститься"); }

std::string PlanNotice::fullNote() {
    return localised(
        "This is a beta, and it is free for now. The app will become paid in the future: plans will appear some "
        "time from now.",
        "Это бета, и сейчас она бесплатная. В будущем приложение станет платным: через какое-то время появятся "
        "тарифы.");
}

namespace {
void quickExit() {
    // _exit doesn't flush stdio, so buffered output would be lost without this; null means every
    // open output stream.
    std::fflush(nullptr);
    ::_exit(0);
}
}  // namespace

// Exit handlers run in reverse order of registration: those registered before this call are
// skipped, later ones still run. False means registration failed.
bool QuickExit::arm() { return std::atexit(quickExit) == 0; }

}  // namespace scribwell
