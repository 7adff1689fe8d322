/*
 * Supplies the working implementations behind the controller's replaceable parts. standard() fills
 * a table of callables, and installed() keeps one such table for the whole process. Filling it
 * starts nothing: a session, service or watch is created when its slot is called, and the
 * factories hand ownership to the caller. The small classes before it adapt core types to the
 * interfaces the controller knows, or tie a watch to the life of the object returned. standard()
 * assigns no window factories and no updates factory, and the controller tests for those before
 * use.
 */
#include "scribwell/app/App/AppParts.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QWidget>

#include "platform/desktop/DesktopOpener.h"
#include "platform/fs/StandardError.h"
#include "platform/netwatch/NetworkMonitor.h"
#include "platform/power/SystemPower.h"
#include "scribwell/app/App/Notifications.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/ConfigWatch/ConfigWatch.h"
#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Engines/ModelWatch.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Import/LivePhoneInboxFiles.h"
#include "scribwell/core/Import/MediaNormalizer.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Setup/SetupPermissions.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/DesktopOpening.h"
#include "scribwell/windows/Controls/PresentWindow.h"
#include "scribwell/windows/ImportViews/MediaImportDialog.h"
#include "scribwell/windows/Surfaces/MediaImportService.h"

namespace scribwell {

namespace {
// The import area's coordinator on one recordings root.
class CoordinatorImport final : public MediaImportService {
public:
    // The root is fixed for the life of the service, so importing into another root takes a new
    // object from the factory.
    explicit CoordinatorImport(const std::filesystem::path& root)
        : coordinator_(root, std::make_shared<MediaNormalizer>()) {}
    MediaImportResult importFiles(const std::vector<ImportRequest>& requests, const Progress& progress) override {
        return coordinator_.importFiles(requests, progress);
    }
    void cancel() override { coordinator_.cancel(); }

private:
    MediaImportCoordinator coordinator_;
};

// The import area's phone inbox on the live file system.
class LiveInbox final : public PhoneInboxService {
public:
    PhoneInboxReport pass(const std::filesystem::path& folder, bool mayImport) override {
        return inbox_.pass(folder, mayImport);
    }
    MediaImportResult settle(const MediaImportResult& result) override { return inbox_.settle(result); }
    void leaveUnsettledAlone() override { inbox_.leaveUnsettledAlone(); }
    std::optional<std::string> note(const PhoneInboxReport& report) override { return PhoneInbox::note(report); }

private:
    // pass(), settle() and leaveUnsettledAlone() all go to this one inbox. What it keeps between
    // those calls lasts only as long as this service, so one pass and its settling belong on the
    // same instance.
    PhoneInbox inbox_{std::make_shared<LivePhoneInboxFiles>(), "phone"};
};

// The file chooser of the import, set up as the import area asks.
std::vector<std::filesystem::path> chooseMedia() {
    QFileDialog dialog;
    MediaImportDialog::configure(dialog);
    std::vector<std::filesystem::path> chosen;
    // A cancelled dialog gives an empty list rather than an error, so callers must take empty as
    // nothing chosen.
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const auto& file : dialog.selectedFiles()) chosen.emplace_back(file.toStdString());
    return chosen;
}

// The configuration file's watcher, kept as long as the controller keeps it.
struct DiskWatchLifetime final : AppParts::Lifetime {
    // The interval comes in seconds and is cut to whole milliseconds: 1.5 becomes 1500, while
    // 0.0005 becomes 0. The changes are announced through the default notification center.
    DiskWatchLifetime(const std::filesystem::path& file, double every)
        : watch(file, std::chrono::milliseconds(static_cast<int64_t>(every * 1000)), NotificationCenter::defaultCenter()) {}
    ConfigWatch::DiskWatch watch;
};

// The watch of the on-device engines' model files, kept as long as the
// controller keeps it.
struct ModelWatchLifetime final : AppParts::Lifetime {
    // Each store is registered under its engine's name, and that name is what the callback
    // receives with the judgement. The callback is moved into the watch's own handler, so it lives
    // as long as the watch.
    explicit ModelWatchLifetime(std::function<void(const std::string&, AppParts::ModelJudgement)> judged)
        : watch({{"whisper", WhisperModelStore().store}, {"gigaam", GigaAMModelStore().store}},
                [judged = std::move(judged)](const std::string& engine, ModelWatch::Event event) {
                    using Judgement = AppParts::ModelJudgement;
                    // Translates the watch's events into the controller's own type, so the
                    // controller need not know ModelWatch. Whatever is neither ready nor
                    // incomplete is passed on as refused, so a new kind of event would land there
                    // too unless it is given its own case.
                    judged(engine, event == ModelWatch::Event::ready        ? Judgement::ready
                                   : event == ModelWatch::Event::incomplete ? Judgement::incomplete
                                                                            : Judgement::refused);
                }) {}
    ModelWatch watch;
};

// Until the settings area's applier is installed, each change of the
// configuration runs only the steps that follow every change.
struct ChangeObserver final : AppParts::Lifetime {
    explicit ChangeObserver(std::function<void()> always) : token(ConfigWatch::observe(std::move(always))) {}
    // Holding the token as a member ties the observation to this object, which the controller owns
    // through the Lifetime pointer.
    ConfigWatch::Token token;
};
}  // namespace

// Returns a fresh table on each call, so changing one result leaves the others alone.
AppParts AppParts::standard() {
    AppParts parts;
    parts.mediaImport = [](const Path& root) -> std::unique_ptr<MediaImportService> {
        return std::make_unique<CoordinatorImport>(root);
    };
    parts.phoneInbox = []() -> std::unique_ptr<PhoneInboxService> { return std::make_unique<LiveInbox>(); };
    parts.chooseMediaFiles = chooseMedia;
    // The session is made for one root, context and trigger, and the caller owns it.
    parts.makeSession = [](const Path& root, const MeetingContext& context, RecordingTrigger trigger) {
        return std::make_unique<RecordingSession>(root, context, trigger);
    };
    parts.transcription = [] { return std::make_unique<TranscriptionCoordinator>(); };
    parts.sweep = [](const Path& root) { return PostProcessor::sweep(root); };
    parts.power = [] { return std::make_unique<platform::SystemPower>(); };
    parts.network = [](std::function<void()> onReturn) {
        return std::make_unique<platform::NetworkMonitor>(std::move(onReturn));
    };
    parts.modelWatch = [](std::function<void(const std::string&, ModelJudgement)> judged) -> std::unique_ptr<Lifetime> {
        return std::make_unique<ModelWatchLifetime>(std::move(judged));
    };
    // Just the granted state counts as yes. Any other state, whatever the reason, is reported as
    // false.
    parts.microphoneGranted = [] { return SetupPermissions::microphone() == SetupPermissions::State::granted; };
    parts.notify = [](const std::string& title, const std::string& body, const std::optional<Path>& opening,
                      const std::optional<std::string>& replacing, bool brief) {
        notifyUser(title, body, opening, replacing, brief);
    };
    // A line may carry a name from outside (a calendar's title in a folder's
    // name): the writer keeps its control characters off the terminal.
    parts.log = [](const std::string& line) { platform::writeStandardError(line + "\n"); };
    parts.activate = [] { bringWindowsForward(); };
    parts.installNotifications = [](std::function<void(const std::optional<Path>&)> onOpen) {
        // The callback is moved into a wrapper that accepts the notification's session type and
        // passes it on as an optional path. An empty one means there is no particular recording to
        // open, so the receiver must handle that case.
        Notifications::shared().install([onOpen = std::move(onOpen)](const Notifications::Session& session) { onOpen(session); });
    };
    // The tray's and the status window's "Open recordings folder": with
    // nothing on this desktop to show the folder, a notification (or the
    // program's own banner) says so.
    parts.openFolder = [](const Path& folder) {
        // The folder's path is passed twice: once to be opened, and once as text for the message
        // shown if that fails.
        platform::DesktopOpener::openPath(
            folder, DesktopOpening::telling(folder.string(), DesktopOpening::What::folder, [](const std::string& why) {
                // Runs only when a failure is told, so the title is picked in the interface
                // language of that moment. The reason becomes the body, and nothing is offered for
                // opening or replaced.
                notifyUser(localised("Couldn't show the folder", "Не удалось показать папку"), why, std::nullopt,
                           std::nullopt, false);
            }));
    };
    parts.copyText = [](const std::string& text) {
        // Without a clipboard the text is dropped silently. The string is read as UTF-8.
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
    };
    parts.setAppearance = [](const std::string& appearance) { BrandAppearance::shared().apply(appearance); };
    // The watch runs for as long as the caller keeps the returned object, so discarding the result
    // would end it at once.
    parts.configWatch = [](const Path& file, double every) -> std::unique_ptr<Lifetime> {
        return std::make_unique<DiskWatchLifetime>(file, every);
    };
    // The first callback, which would take the details of a change, is left unnamed and is not
    // called. Only the second is handed to the observer.
    parts.settingsApplier = [](std::function<void(const SettingsChange&)>,
                               std::function<void()> always) -> std::unique_ptr<Lifetime> {
        return std::make_unique<ChangeObserver>(std::move(always));
    };
    return parts;
}

AppParts& AppParts::installed() {
    // Built on the first call and shared afterwards. The reference is not const, so a part can be
    // replaced for the whole process, but this must happen before the code that uses it reads or
    // copies the table.
    static AppParts parts = standard();
    return parts;
}

}  // namespace scribwell
