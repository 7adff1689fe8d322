#include "scribwell/windows/DictationViews/DesktopDictation.h"

#include "platform/input/FocusedField.h"
#include "platform/input/FrontWindow.h"
#include "platform/input/PortalKeyboard.h"
#include "platform/input/SyntheticKeys.h"
#include "scribwell/core/Dictation/DictationHotkey.h"
#include "scribwell/core/Dictation/DictationLog.h"
#include "scribwell/core/Dictation/StandaloneDictationAudio.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/DictationViews/DictationBar.h"
#include "scribwell/windows/DictationViews/DictationHUD.h"
#include "scribwell/windows/DictationViews/MeetingDictationAudio.h"
#include "scribwell/windows/DictationViews/SystemDictationClipboard.h"

namespace scribwell {

DesktopDictation::DesktopDictation(MakeRecognizer makeRecognizer, std::optional<platform::InputLayer> layer)
    : layer_(layer),
      keyboard_(std::make_unique<platform::PortalKeyboard>()),
      focus_(std::make_unique<platform::FocusedField>()),
      hud_(std::make_unique<DictationHUD>()),
      bar_(std::make_unique<DictationBar>(true)),
      clipboard_(std::make_unique<SystemDictationClipboard>()) {
    using platform::InputLayer;
    inserter_ = std::make_unique<PasteInserter>(
        *clipboard_, DictationController::mainThreadSchedule(),
        [this] { return inputLayer() == InputLayer::portals ? keyboard_->isStarted() : platform::SyntheticKeys::available(); },
        [this] { return inputLayer() == InputLayer::portals ? keyboard_->postPaste() : platform::SyntheticKeys::postPaste(); });
    DictationController::Parts p;
    p.hud = hud_.get();
    p.bar = bar_.get();
    p.inserter = inserter_.get();
    p.makeRecognizer = std::move(makeRecognizer);
    // The sound server asks no permission: a microphone is there or the start fails.
    p.microphoneGranted = [] { return true; };
    // Keys can be watched and sent on an X display with the record and test
    // extensions, or through the portals, which ask the user themselves.
    p.accessibilityGranted = [this] {
        const auto via = inputLayer();
        return via == InputLayer::portals || (via == InputLayer::x11 && platform::SyntheticKeys::available());
    };
    p.keyAccessUnavailable = [this]() -> std::string {
        if (inputLayer() != InputLayer::none) return std::string();
        return localised("Dictation needs an X11 session, or a desktop that offers the global shortcuts and remote "
                         "desktop portals.",
                         "Для диктовки нужен сеанс X11 или рабочий стол с порталами глобальных сочетаний клавиш и "
                         "удалённого рабочего стола.");
    };
    // Only X names the front window; a Wayland desktop keeps it to itself.
    p.frontmostApp = [this]() -> std::optional<std::string> {
        if (inputLayer() != InputLayer::x11) return std::nullopt;
        return platform::FrontWindow::applicationName();
    };
    p.secureInput = [this] { return focus_->isPassword(); };
    p.makeStandaloneAudio = [] { return std::make_shared<StandaloneDictationAudio>(); };
    p.makeKeyTap = [this](const DictationKey& key, std::function<void(DictationKeyTracker::Action)> handler) {
        // Focus changes are followed from the moment the key is watched.
        focus_->start();
        if (inputLayer() != InputLayer::portals) return std::make_unique<DictationHotkey>(key, std::move(handler));
        // Without the remote keyboard the text is copied, and the user pastes it.
        keyboard_->start([](bool ok, const std::string& why) {
            if (!ok) dictationLog("the desktop did not give the keyboard: " + why);
        });
        return std::make_unique<DictationHotkey>(key, std::move(handler), DictationHotkey::Layer::portal);
    };
    controller_ = std::make_unique<DictationController>(std::move(p));
    controller_->meetingAudio = [this](bool exclude) -> std::shared_ptr<DictationAudioSource> {
        if (!meetingSession || !meetingSession()) return nullptr;
        return std::make_shared<MeetingDictationAudio>(meetingSession, exclude);
    };
    controller_->onShowHistory = [this] {
        if (onShowHistory) onShowHistory();
    };
    controller_->onToggleMeeting = [this] {
        if (onToggleMeeting) onToggleMeeting();
    };
    controller_->onHistoryChanged = [this] {
        if (onHistoryChanged) onHistoryChanged();
    };
}

// The controller goes first: it unhooks the bar's callbacks.
DesktopDictation::~DesktopDictation() { controller_.reset(); }

platform::InputLayer DesktopDictation::inputLayer() const {
    // Asked when dictation first needs it, so a program with dictation off asks the desktop nothing.
    if (!layer_) layer_ = platform::chooseInputLayer();
    return *layer_;
}

DictationController::Settings DesktopDictation::controllerSettings(const Settings& s) {
    DictationController::Settings out;
    out.enabled = s.enabled;
    out.key = DictationKey::configured(s.key);
    out.engine = s.engine;
    out.meetingMic = s.meetingMic == Config::DictationMeetingMic::include ? DictationController::MeetingMic::include
                                                                          : DictationController::MeetingMic::exclude;
    out.history = s.history;
    out.bar = s.bar;
    out.cleanup = s.cleanup;
    return out;
}

void DesktopDictation::reloadSettings(const Settings& settings) { controller_->reloadSettings(controllerSettings(settings)); }

std::optional<std::string> DesktopDictation::lastPhrase() const { return controller_->lastPhrase(); }

void DesktopDictation::setMeetingRecording(bool recording) { bar_->setMeetingRecording(recording); }

void DesktopDictation::finishForTermination() { controller_->finishForTermination(); }

}  // namespace scribwell
