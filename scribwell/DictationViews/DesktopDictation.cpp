/*
 * Assembles dictation for the desktop. It owns the HUD, the bar, the clipboard and the paste
 * inserter, and gives a DictationController pointers to them, along with callbacks for
 * permissions, the front application, audio and the hotkey. Later calls pass through to that
 * controller, except the meeting-recording state, which goes straight to the bar. Settings are
 * translated into the controller's own type on the way.
 */
#include "scribwell/DictationViews/DesktopDictation.h"

#include "platform/input/FrontWindow.h"
#include "platform/input/SyntheticKeys.h"
#include "scribwell/App/AppParts.h"
#include "scribwell/Dictation/DictationHotkey.h"
#include "scribwell/Dictation/StandaloneDictationAudio.h"
#include "scribwell/DictationViews/DictationBar.h"
#include "scribwell/DictationViews/DictationHUD.h"
#include "scribwell/DictationViews/MeetingDictationAudio.h"
#include "scribwell/DictationViews/SystemDictationClipboard.h"

namespace scribwell {

// The clipboard must exist before the inserter, which is built on a reference to it, and
// everything in Parts must exist before the controller is made.
DesktopDictation::DesktopDictation(MakeRecognizer makeRecognizer)
    : hud_(std::make_unique<DictationHUD>()),
      bar_(std::make_unique<DictationBar>(true)),
      clipboard_(std::make_unique<SystemDictationClipboard>()) {
    inserter_ = std::make_unique<PasteInserter>(
        *clipboard_, DictationController::mainThreadSchedule(), [] { return platform::SyntheticKeys::available(); },
        [] { platform::SyntheticKeys::postPaste(); });
    // Parts carries bare pointers; ownership stays with this object, so the HUD, bar and inserter
    // must outlive the controller.
    DictationController::Parts p;
    p.hud = hud_.get();
    p.bar = bar_.get();
    p.inserter = inserter_.get();
    p.makeRecognizer = std::move(makeRecognizer);
    // The sound server asks no permission: a microphone is there or the start fails.
    p.microphoneGranted = [] { return true; };
    // Keys can be watched and sent only on an X display with the record and test extensions.
    p.accessibilityGranted = [] { return platform::SyntheticKeys::available(); };
    p.frontmostApp = [] { return platform::FrontWindow::applicationName(); };
    p.makeStandaloneAudio = [] { return std::make_shared<StandaloneDictationAudio>(); };
    p.makeKeyTap = [](const DictationKey& key, std::function<void(DictationKeyTracker::Action)> handler) {
        return std::make_unique<DictationHotkey>(key, std::move(handler));
    };
    controller_ = std::make_unique<DictationController>(std::move(p));
    // Null means there is no meeting to take audio from: either no session callback is set or it
    // currently yields nothing.
    controller_->meetingAudio = [this](bool exclude) -> std::shared_ptr<DictationAudioSource> {
        if (!meetingSession || !meetingSession()) return nullptr;
        // The source receives the session callback itself, not the session just checked.
        return std::make_shared<MeetingDictationAudio>(meetingSession, exclude);
    };
    // The member is read when the event fires, not now, so the owner may set or replace it after
    // construction; an unset one is skipped. The next two callbacks work the same way.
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

DictationController::Settings DesktopDictation::controllerSettings(const Settings& s) {
    DictationController::Settings out;
    out.enabled = s.enabled;
    out.key = DictationKey::configured(s.key);
    out.engine = s.engine;
    // Anything other than `include` becomes `exclude`.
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

void installDictation(AppParts& parts, DesktopDictation::MakeRecognizer makeRecognizer) {
    // The factory keeps its own copy of makeRecognizer and passes on a copy each time, so it can
    // be run more than once.
    parts.dictation = [makeRecognizer] { return std::make_unique<DesktopDictation>(makeRecognizer); };
}

}  // namespace scribwell
