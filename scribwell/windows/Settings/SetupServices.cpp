/*
 * Fills a set of replaceable functions through which the setup form reaches settings, models, the
 * microphone, the tray and the desktop. The functions look things up when they are called, so a
 * setting changed later is seen without building the set again. The login item pair goes through
 * hooks shared by the whole process, which setLoginItem may fill before or after defaults() runs.
 * Calendars are read on a detached thread and answered through the main queue, while the capture
 * and transcription functions work on the calling thread, so the form runs those in the
 * background.
 */
#include "scribwell/windows/Settings/SetupServices.h"

#include <QFileDialog>
#include <QUrl>

#include <iostream>
#include <mutex>
#include <stdexcept>

#include "Brookvoice/ASR/AsrModels.h"
#include "platform/desktop/DesktopOpener.h"
#include "platform/desktop/TrayHost.h"
#include "platform/dispatch/DetachedWork.h"
#include "platform/mainloop/MainQueue.h"
#include "platform/notify/DesktopNotifications.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LiveTranscript/LiveTranscriptionLanguage.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionModelStore.h"
#include "scribwell/core/Parakeet/ParakeetEngine.h"
#include "scribwell/core/RecordingCheck/RecordingCheck.h"
#include "scribwell/core/Setup/DictationModelChoice.h"
#include "scribwell/core/Setup/DoctorReport.h"
#include "scribwell/core/Setup/ThisTurn.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/DesktopOpening.h"
#include "scribwell/windows/Settings/SetupTexts.h"

namespace scribwell {
namespace {

// The lock guards both functions, which may be replaced by one thread while another is about to
// use them.
struct LoginHooks {
    std::mutex lock;
    std::function<LoginItemState()> state;
    std::function<LoginItemState()> registerItem;
};
// One instance for the process, made on first use; the language makes that first use safe from
// several threads.
LoginHooks& loginHooks() {
    static LoginHooks hooks;
    return hooks;
}

}  // namespace

// Replaces both hooks together. Passing an empty function makes the matching service answer
// unavailable again.
void SetupServices::setLoginItem(std::function<LoginItemState()> state, std::function<LoginItemState()> registerItem) {
    auto& hooks = loginHooks();
    std::lock_guard guard(hooks.lock);
    hooks.state = std::move(state);
    hooks.registerItem = std::move(registerItem);
}

void SetupServices::configureFolderDialog(QFileDialog& dialog, const std::filesystem::path& start,
                                          const std::string& title, const std::string& prompt) {
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    dialog.setFileMode(QFileDialog::Directory);
    // Qt honours this option only in Directory mode, which is why the file mode is set with it.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(QString::fromStdString(start.string()));
}

SetupServices SetupServices::defaults() {
    SetupServices s;
    s.storedTranscription = [] { return SetupTexts::storedTranscription(Config::load()); };
    s.write = [](const std::vector<std::string>& path, const std::optional<nlohmann::json>& value) {
        Config::update(path, value);
    };
    s.parakeetIsHere = [] {
        const auto version = ParakeetEngine::configuredVersion();
        // Looks for the same version and int8 precision that fetchParakeet downloads. If the two
        // differed, a finished download would still be reported as absent.
        return brookvoice::AsrModels::modelsExist(brookvoice::AsrModels::defaultCacheDirectory(version), version,
                                                  brookvoice::ParakeetEncoderPrecision::int8);
    };
    s.dictationModelIsHere = [] { return DictationModelChoice::of(Config::dictationEngine()).runs(); };
    // Keys are watched through the X server; a session without one can't
    // see the dictation key, and there is nothing to ask for.
    s.accessibilityGranted = [] {
        const auto display = Home::current().environmentValue("DISPLAY");
        // A DISPLAY that is set but empty counts as no display.
        return display && !display->empty();
    };
    s.askAccessibility = [] {};
    s.loginItemState = [] {
        std::function<LoginItemState()> state;
        {
            auto& hooks = loginHooks();
            std::lock_guard guard(hooks.lock);
            // Copied under the lock and called after it is released. The mutex isn't recursive, so
            // a hook that called setLoginItem while it was held would lock up, and a slow one
            // would hold up other threads.
            state = hooks.state;
        }
        return state ? state() : LoginItemState::unavailable;
    };
    s.registerLoginItem = [] {
        std::function<LoginItemState()> registerItem;
        {
            auto& hooks = loginHooks();
            std::lock_guard guard(hooks.lock);
            registerItem = hooks.registerItem;
        }
        if (!registerItem) return LoginItemState::unavailable;
        return registerItem();
    };
    // The configured language goes through the rule live transcription
    // itself follows, so a hand-edited value ("en-GB") is looked for and
    // fetched in the folder the live transcript will read.
    s.liveModelReady = [](const std::string& language) {
        return LiveTranscriptionModelStore().isReady(LiveTranscriptionLanguage::prompt(language));
    };
    s.microphoneState = [] { return SetupPermissions::defaultMicrophone(SetupPermissions::microphoneFactsThisTurn()); };
    s.requestMicrophone = [] {
        // Comes before the facts are asked for, so that the answer isn't made from what was
        // already remembered this turn.
        ThisTurn::forget();
        return SetupPermissions::defaultMicrophone(SetupPermissions::microphoneFactsThisTurn());
    };
    // No value means that the check found nothing wrong. Otherwise the longer explanation is
    // preferred, with the short status text as the fallback.
    s.microphoneTrouble = []() -> std::optional<std::string> {
        const auto check = DoctorReport::checkMicrophone(SetupPermissions::microphoneFactsThisTurn());
        if (check.status.kind == CheckStatus::Kind::ok) return std::nullopt;
        return check.explained.value_or(check.status.text);
    };
    s.calendarItems = [](std::function<void(std::vector<CalendarChoice::Item>)> answer) {
        platform::DetachedWork::start([answer = std::move(answer)] {
            std::vector<CalendarChoice::Item> items;
            // A failed read is logged and the list stays empty, so the form still gets its answer;
            // an empty list can mean no calendars or a failed read.
            try {
                items = CalendarChoice::items(true);
            } catch (const std::exception& e) {
                std::cerr << "couldn't read the calendars: " << e.what() << "\n";
            }
            platform::MainQueue::post([answer, items = std::move(items)] { answer(items); });
        });
    };
    s.chooseFolder = [](const std::filesystem::path& start, const std::string& title,
                        const std::string& prompt) -> std::optional<std::filesystem::path> {
        QFileDialog dialog;
        configureFolderDialog(dialog, start, title, prompt);
        // Cancelling the dialog and accepting it with nothing selected both give no folder.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().first().toStdString());
    };
    s.trayShown = [] { return platform::TrayHost::present(); };
    // The returned pointer owns the tray host, and the connections end with it. The caller has to
    // keep the pointer for as long as it wants to hear of changes.
    s.followTray = [](std::function<void()> changed) -> std::shared_ptr<void> {
        auto host = std::make_shared<platform::TrayHost>();
        QObject::connect(host.get(), &platform::TrayHost::appeared, host.get(), changed);
        QObject::connect(host.get(), &platform::TrayHost::gone, host.get(), changed);
        return host;
    };
    s.open = [](const std::string& address, std::function<void(const std::string&)> failed) {
        const QString text = QString::fromStdString(address);
        // A leading slash marks a path on this computer. fromLocalFile keeps characters that a URL
        // would read specially: in "/tmp/a#b" the "#b" stays part of the name instead of becoming
        // a fragment.
        const bool local = text.startsWith('/');
        const QUrl url = local ? QUrl::fromLocalFile(text) : QUrl(text);
        if (!url.isValid()) return;
        platform::DesktopOpener::openUrl(
            url, failed ? DesktopOpening::telling(address, local ? DesktopOpening::What::folder : DesktopOpening::What::address,
                                                  std::move(failed))
                        : platform::DesktopOpener::Failed());
    };
    s.probeNotifications = [](std::function<void(bool)> done) {
        auto* probe = new platform::DesktopNotifications(QStringLiteral("Vesk"));
        probe->probe([probe, done = std::move(done)](bool available) {
            // The probe has no parent and frees itself after answering. deleteLater waits for the
            // event loop, because a plain delete would destroy the object during its own callback.
            probe->deleteLater();
            done(available);
        });
    };
    s.fetchParakeet = [](std::stop_token stop) {
        // Read once, so the download and the load below work on the same version even if the
        // setting changes in between.
        const auto version = ParakeetEngine::configuredVersion();
        const auto folder = brookvoice::AsrModels::download(std::nullopt, false, version,
                                                            brookvoice::ParakeetEncoderPrecision::int8, {}, stop);
        // Loaded once so that the models are ready; the loaded set is dropped.
        (void)brookvoice::AsrModels::load(folder, std::nullopt, version, brookvoice::ParakeetEncoderPrecision::int8,
                                          std::nullopt, {}, stop);
    };
    s.checkKey = [](const Credentials::Check& check) { return check.ask(); };
    s.playTestTone = [] { return SetupPermissions::testSystemAudio(); };
    // A tool that isn't found gives no value. For one that is, the version comes from the shared
    // cache under both name and path.
    s.findTool = [](const std::string& name) -> std::optional<Tooling::Found> {
        auto path = Tooling::path(name);
        if (!path) return std::nullopt;
        return Tooling::Found{name, *path, Tooling::Cache::shared().version(name, *path)};
    };
    s.ollamaModels = [] { return Tooling::ollamaModels(); };
    s.captureCheck = [](const std::function<void(float)>& level, std::stop_token stop) {
        // The 10 is the length the wizard's welcome page promises in seconds.
        return RecordingCheck::capture(10, level, stop);
    };
    s.transcribeCheck = [](const std::vector<float>& samples, const std::string& engine) {
        return RecordingCheck::transcribe(samples, engine);
    };
    s.downloadLiveModel = [](const std::string& language, const std::function<void(double)>& progress,
                             std::stop_token stop) {
        // Uses the same language rule as liveModelReady, so a finished download is found there.
        LiveTranscriptionModelStore().download(LiveTranscriptionLanguage::prompt(language), progress, stop);
    };
    return s;
}

}  // namespace scribwell
