/*
 * Registers factories for the tray menu, the feedback service, the updates service and the about
 * window. Each names its interface as the return type, so the controller's parts hold no concrete
 * class, and nothing is built until a factory is called.
 */
#include "scribwell/app/AppSurfaces/TrayParts.h"

#include "scribwell/app/App/AppParts.h"
#include "scribwell/app/App/StartupAlert.h"
#include "scribwell/core/Version/AppVersion.h"
#include "scribwell/windows/Tray/AboutWindow.h"
#include "scribwell/windows/Tray/AppUpdates.h"
#include "scribwell/windows/Tray/FeedbackDesk.h"
#include "scribwell/windows/Tray/MenuBarController.h"

namespace scribwell {

void installTray(AppParts& parts) {
    parts.menuBar = [](bool visible) -> std::unique_ptr<MenuBarSurface> {
        return std::make_unique<MenuBarController>(visible);
    };
    parts.feedback = []() -> std::unique_ptr<FeedbackService> {
        // The outbox is built first, with its default file and delays, and then moved into the
        // desk.
        auto outbox = std::make_unique<FeedbackOutbox>(FeedbackOutbox::defaultFile(), FeedbackOutbox::standardDelays());
        return std::make_unique<FeedbackDesk>(std::move(outbox), Feedback::appVersion());
    };
    parts.updates = []() -> std::unique_ptr<UpdatesService> { return std::make_unique<AppUpdates>(); };
    parts.aboutWindow = []() -> std::unique_ptr<AboutWindowSurface> {
        return std::make_unique<AboutWindow>(AppVersion::text(), PlanNotice::fullNote());
    };
}

}  // namespace scribwell
