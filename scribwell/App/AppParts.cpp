/*
 * Wires the application to its real surroundings by filling a set of replaceable functions: tray,
 * recording, transcription, power, network, notifications and desktop. The factories build a new
 * object per call and pass ownership to the caller, while the other functions act at once. Nothing
 * is built while the set is being filled, only when a function is called.
 */
#include "scribwell/App/AppParts.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>
#include <cstdio>

#include "platform/netwatch/NetworkMonitor.h"
#include "platform/power/SystemPower.h"
#include "scribwell/App/Appearance.h"
#include "scribwell/App/Notifications.h"
#include "scribwell/App/TrayMenu.h"
#include "scribwell/PostProcessing/PostProcessor.h"
#include "scribwell/Recording/RecordingSession.h"
#include "scribwell/Setup/SetupPermissions.h"
#include "scribwell/Transcription/TranscriptionCoordinator.h"

namespace scribwell {

AppParts AppParts::standard() {
    AppParts parts;
    parts.menuBar = [](bool visible) -> std::unique_ptr<MenuBarSurface> { return std::make_unique<TrayMenu>(visible); };
    parts.makeSession = [](const Path& root, const MeetingContext& context, RecordingTrigger trigger) {
        return std::make_unique<RecordingSession>(root, context, trigger);
    };
    parts.transcription = [] { return std::make_unique<TranscriptionCoordinator>(); };
    parts.sweep = [](const Path& root) { return PostProcessor::sweep(root); };
    parts.power = [] { return std::make_unique<platform::SystemPower>(); };
    parts.network = [](std::function<void()> onReturn) {
        return std::make_unique<platform::NetworkMonitor>(std::move(onReturn));
    };
    parts.microphoneGranted = [] { return SetupPermissions::microphone() == SetupPermissions::State::granted; };
    parts.notify = [](const std::string& title, const std::string& body, const std::optional<Path>& opening,
                      const std::optional<std::string>& replacing, bool brief) {
        notifyUser(title, body, opening, replacing, brief);
    };
    parts.log = [](const std::string& line) {
        // Text and line feed go out in one call, so lines logged from several threads don't get
        // split between the two.
        std::fputs((line + "\n").c_str(), stderr);
        std::fflush(stderr);
    };
    parts.activate = [] {
        for (auto* window : QApplication::topLevelWidgets()) {
            // Hidden windows are passed over, so activating the application doesn't touch those
            // the user has closed.
            if (!window->isVisible()) continue;
            window->raise();
            window->activateWindow();
        }
    };
    parts.installNotifications = [](std::function<void(const std::optional<Path>&)> onOpen) {
        Notifications::shared().install([onOpen = std::move(onOpen)](const Notifications::Session& session) { onOpen(session); });
    };
    parts.openFolder = [](const Path& folder) {
        // fromLocalFile encodes characters such as '#', which would otherwise cut the path short
        // as a URL fragment.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    parts.copyText = [](const std::string& text) {
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
    };
    parts.setAppearance = [](const std::string& appearance) { Appearance::apply(appearance); };
    return parts;
}

// Built on first use and handed out by reference: a function replaced here is replaced for every
// later caller, but parts copied earlier keep the old one.
AppParts& AppParts::installed() {
    static AppParts parts = standard();
    return parts;
}

}  // namespace scribwell
