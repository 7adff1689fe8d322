// The road of one recording: start, pause, stop, the discard rule, the
// hand-over to transcription, and the surfaces that follow it.
#include <cmath>
#include <future>
#include <iostream>
#include <utility>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/Tasks.h"
#include "platform/mainloop/MainQueue.h"
#include "platform/power/SystemPower.h"
#include "platform/process/HeapMemory.h"
#include "scribwell/app/App/AppController.h"
#include "scribwell/core/AutoRecord/AutoRecordController.h"
#include "scribwell/core/AutoRecord/CalendarReader.h"
#include "scribwell/core/Capture/MicWatch.h"
#include "scribwell/core/Capture/TrackWriteReport.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/PostProcessing/SweepScheduler.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/windows/Surfaces/DictationService.h"
#include "scribwell/windows/Surfaces/LiveTranscriptionService.h"
#include "scribwell/windows/Surfaces/MeetingNotesService.h"
#include "scribwell/windows/Surfaces/RecordingPillSurface.h"
#include "scribwell/windows/Surfaces/StatusWindowSurface.h"
#include "scribwell/windows/Surfaces/UpdatesService.h"

namespace scribwell {

namespace {
// The activity held while a recording runs: an inhibitor lock that keeps the
// machine from sleeping, released when this goes.
struct RecordingActivity final : AppParts::Lifetime {
    std::unique_ptr<platform::SystemPower::Inhibitor> lock;
};

std::string wholeSeconds(double seconds) { return std::to_string(static_cast<long long>(std::trunc(seconds))); }
}  // namespace

void AppController::toggle() {
    if (!session_) {
        autoRecord_->noteManualStart();
        startSession(RecordingTrigger::manual, currentContext());
        return;
    }
    autoRecord_->noteManualStop();
    stopSession("manual");
}

MeetingContext AppController::currentContext() {
    const auto settings = Config::autoRecord();
    const auto holders = micWatch_->check(settings.callApps, settings.ignoreApps);
    // What the calendar was read to hold lately, at once; the start reads
    // the calendar again and learns the meeting as it stands (startSession).
    std::optional<CalendarMeeting> meeting;
    if (calendarReader_) meeting = calendarReader_->bestMatch(now());
    std::optional<std::string> app;
    if (!holders.names.empty()) app = holders.names.front();
    return MeetingContext(meeting, app, holders.families);
}

bool AppController::startSession(RecordingTrigger trigger, const MeetingContext& given) {
    if (session_) return true;

    // What was read of the calendar may be older than the calendar: a file
    // changed or a folder named since is read before the meeting is named.
    // The capture does not wait for it; the folder's name does, a while.
    MeetingContext context = given;
    std::optional<CalendarReader::Occurrence> known;
    // Without a calendar nothing is waited for: the folder is made at once,
    // and a disk that can't take it fails the start as it is answered.
    if (calendarReader_ && calendarReader_->namesAFolder()) {
        context.awaitsCalendar = true;
        // A start for a calendar's meeting names that meeting, as it stands.
        if (trigger == RecordingTrigger::calendar && given.meetingId && given.scheduledStart)
            known = CalendarReader::Occurrence{*given.meetingId, *given.scheduledStart};
    }
    std::unique_ptr<RecordingSession> session;
    try {
        session = parts_.makeSession ? parts_.makeSession(root_, context, trigger)
                                     : std::make_unique<RecordingSession>(root_, context, trigger);
    } catch (const std::exception& e) {
        reportStartFailure(e.what());
        return false;
    }
    const uint64_t serial = ++sessionSerial_;
    RecordingSession* raw = session.get();
    session->onMicrophoneFailed = [this, alive = self_, serial, raw](
                                      const RecordingSession::StartFailure& failure) {
        if (alive.lock() && session_.get() == raw && sessionSerial_ == serial) recordingFellThrough(failure, raw);
    };
    try {
        session->start(Config::systemAudioScope());
    } catch (const std::exception& e) {
        session.reset();
        reportStartFailure(e.what());
        return false;
    }
    session_ = std::move(session);
    if (calendarReader_)
        calendarReader_->readMeetingOf(session_->startedAt(), known, [this, alive = self_, serial](std::optional<CalendarMeeting> meeting) {
            if (alive.lock() && session_ && sessionSerial_ == serial) session_->learnMeeting(meeting);
        });

    // The recording's writer names and makes its folder off this thread:
    // what names the folder, or goes into it, waits for it.
    auto awaiting = std::make_shared<AwaitingFolder>();
    awaitingFolder_ = awaiting;
    session_->whenFolderMade([this, alive = self_, serial, trigger, awaiting](const Path& dir) {
        // A recording that fell through or was discarded meanwhile is not
        // announced: its folder goes.
        if (!alive.lock() || awaiting->dropped) return;
        say("● recording (" + rawValue(trigger) + ") → " + dir.string());
        // Named after the meeting as the calendar answered.
        if (trigger != RecordingTrigger::manual && session_ && sessionSerial_ == serial)
            notify(localised("Vesk — recording started", "Vesky — запись началась"),
                   session_->context().folderSuffix().value_or(dir.filename().string()), dir, std::nullopt, true);
        folderArrived(dir, serial, *awaiting);
    });

    if (power_) {
        auto activity = std::make_unique<RecordingActivity>();
        activity->lock = power_->inhibit(QStringLiteral("sleep:idle"), QStringLiteral("Vesk"),
                                         QStringLiteral("Vesk is recording a meeting"));
        recordingActivity_ = std::move(activity);
    }

    // Live transcription follows the setting of the moment; its sinks go to
    // this recording only.
    const auto config = Config::load();
    const bool live = Config::liveTranscriptionEnabled(config);
    const auto language = Config::text(Config::Key::transcriptionLanguage, config);
    auto alive = self_;
    LiveTranscriptionService::Update update = [this, alive](const LiveTranscriptSnapshot& snapshot) {
        if (alive.lock()) post([this, snapshot] { liveSnapshot(snapshot); });
    };
    LiveTranscriptionService::Attach attach = [this, alive,
                                               serial](std::optional<LiveTranscriptionService::SessionSinks> sinks) {
        if (!alive.lock()) return;
        post([this, serial, sinks = std::move(sinks)] {
            if (!session_ || sessionSerial_ != serial) return;
            if (sinks)
                session_->installLiveAudioSinks(sinks->mic, sinks->system);
            else
                session_->installLiveAudioSinks(nullptr, nullptr);
        });
    };
    auto* liveService = liveTranscription_.get();
    tasks_->post([liveService, live, language, update, attach] { liveService->beginRecording(live, language, update, attach); });

    present(SurfaceState::recording, std::string("0:00"));
    collapseToPill();
    refreshRecordingsWindow();
    return true;
}

void AppController::liveSnapshot(const LiveTranscriptSnapshot& snapshot) {
    if (window_) window_->updateLive(snapshot);
    using Status = LiveTranscriptSnapshot::Status;
    // A live transcript that could not keep up or failed lets go of the
    // recording's audio; the recording itself goes on.
    if ((snapshot.status == Status::overloaded || snapshot.status == Status::error) && session_)
        session_->installLiveAudioSinks(nullptr, nullptr);
}

void AppController::folderArrived(const Path& dir, uint64_t serial, AwaitingFolder& awaiting) {
    if (notes_)
        for (const int64_t ms : awaiting.marks) notes_->addMark(ms, dir);
    awaiting.marks.clear();
    // The notes panel asked for before: opened on the folder, while the
    // recording runs.
    if (std::exchange(awaiting.notes, false) && session_ && sessionSerial_ == serial) toggleNotesOn(dir);
}

size_t AppController::handOverMarksAwaitingTheFolder() {
    if (!session_ || !awaitingFolder_ || awaitingFolder_->marks.empty() || !notes_) return 0;
    auto marks = std::exchange(awaitingFolder_->marks, {});
    // Read once: while the folder is not there, no mark went to the notes'
    // writer for it, so the recording's writer is the only one to write its
    // marks.
    if (const auto dir = session_->dir()) {
        for (const int64_t ms : marks) notes_->addMark(ms, *dir);
        return 0;
    }
    const size_t count = marks.size();
    // Written through the folder the recording holds, wherever it has gone.
    session_->writeIntoFolder([marks = std::move(marks)](const OurMeeting& meeting) {
        if (const auto why = MeetingNotes::addMarks(marks, meeting)) {
            const std::string line = std::to_string(marks.size()) +
                                     " mark(s) made before the recording's folder was there were not kept: " + *why;
            std::cerr << meeting.path().filename().string() << ": " << line << "\n";
            appendSessionLog(line, meeting);
        }
    });
    return count;
}

void AppController::recordingFellThrough(const std::exception& failure, RecordingSession* of) {
    recordingActivity_.reset();
    // Nothing goes into a folder abandoned.
    if (awaitingFolder_) awaitingFolder_->dropped = true;
    awaitingFolder_.reset();
    of->installLiveAudioSinks(nullptr, nullptr);
    const auto description = std::string(failure.what());
    // The session is calling us: it goes once this call has returned.
    std::shared_ptr<RecordingSession> retired(session_.release());
    platform::MainQueue::post([retired] {});

    present(SurfaceState::idle, std::nullopt);
    expandFromPill();
    refreshRecordingsWindow();
    adoptPendingRoot();
    updates().recordingDidFinish();
    autoRecord_->recordingFellThrough(now());
    reportStartFailure(description);
    auto* liveService = liveTranscription_.get();
    tasks_->post([liveService] { liveService->finishRecording(); });
}

void AppController::reportStartFailure(const std::string& description) {
    lastStartFailure_ = description;
    say("recording start failed: " + description);
    notify(localised("Vesk — recording failed", "Vesky — не удалось начать запись"), description, std::nullopt,
           std::string("recording-start-failed"), false);
}

std::shared_future<bool> AppController::stopSession(const std::string& reason) {
    recordingActivity_.reset();
    if (!session_) {
        std::promise<bool> nothing;
        nothing.set_value(false);
        return nothing.get_future().share();
    }

    if (notes_) notes_->finish();
    session_->installLiveAudioSinks(nullptr, nullptr);
    const double elapsed = std::chrono::duration<double>(now() - session_->startedAt()).count();
    // Nothing when the disk has not let its writer make the folder yet: the
    // stop's writes wait for it.
    const auto dir = session_->dir();
    const std::string name = dir ? dir->filename().string() : std::string("the recording");
    // An automatic recording whose meeting was shorter than the minimum is
    // not kept.
    std::optional<std::string> discarded;
    if (session_->trigger() != RecordingTrigger::manual) {
        const auto settings = Config::autoRecord();
        if (auto tail = discardTail(reason, settings)) {
            const double meeting = elapsed - *tail;
            if (meeting < settings.minDuration)
                discarded = "discarded " + name + ": " + wholeSeconds(meeting) + "s of meeting in " +
                            wholeSeconds(elapsed) + "s of recording is under the " + wholeSeconds(settings.minDuration) +
                            "s minimum for an automatic recording";
        }
    }
    if (!discarded) handOverMarksAwaitingTheFolder();
    // The tracks and the record are written after the stop, off this
    // thread; the folder enters the transcription queue once they are done.
    // A record the disk had no room for waits in the manifest: the queue
    // writes it once there is room, and the meeting goes on from there.
    auto* coordinator = transcription_.get();
    const std::weak_ptr<int> self = self_;
    auto written = session_->stop(reason, [this, self, coordinator, keep = !discarded](bool saved, const std::optional<Path>& dir) {
        if (!self.lock() || !keep || !dir) return;
        if (!saved)
            say(dir->filename().string() + " has no meta.json yet — " +
                (noticeTold(TrackWriteReport::readOnlyCause, *dir)
                     ? "its disk is read-only: it is written once the disk can be written again"
                     : "it is written once the disk has room"));
        if (tasks_ && coordinator) tasks_->post([coordinator, dir = *dir] { coordinator->enqueue(dir); });
        // The recording as its record now tells it, in the window open.
        if (recordingsBuilt_ && recordings_ && recordings_->isVisible()) recordings_->reload();
    });
    say("○ stopped (" + reason + ") · " + format(elapsed) + " · " + (dir ? dir->string() : "its folder waits for the disk"));
    // Nothing goes into a folder discarded.
    if (awaitingFolder_ && discarded) awaitingFolder_->dropped = true;
    awaitingFolder_.reset();

    // Declared before the session it outlives: once the session and its
    // tracks' buffers are gone, their free pages go back to the system.
    struct ReturnFreedPages {
        ~ReturnFreedPages() { platform::returnFreedHeapPages(); }
    } afterTheSession;
    std::unique_ptr<RecordingSession> ended = std::move(session_);
    present(SurfaceState::idle, std::nullopt);
    expandFromPill();
    refreshRecordingsWindow();
    adoptPendingRoot();
    updates().recordingDidFinish();

    // The live transcript closes before the folder enters the queue.
    auto* liveService = liveTranscription_.get();
    tasks_->post([liveService] { liveService->finishRecording(); });
    if (discarded) {
        say(*discarded);
        // Ready once the folder is gone, after the stop's writes.
        return ended->discard();
    }
    if (reason != "manual")
        notify(localised("Vesk — recording finished", "Vesky — запись завершена"),
               finishedLine(ended->context().title, elapsed), dir, std::nullopt, false);
    return written;
}

void AppController::present(SurfaceState state, const std::optional<std::string>& elapsed) {
    menuBar_->update(state, elapsed);
    if (window_) window_->update(state, elapsed);
    if (dictation_) dictation_->setMeetingRecording(state != SurfaceState::idle);
}

void AppController::collapseToPill() {
    auto& u = updates();
    if (u.bannerOnScreen()) u.closeBannerOwingAnnouncement(0.15);
    windowBeforePill_ = window_ && window_->isVisible();
    if (pill_) pill_->show(windowBeforePill_ ? window_->frame() : std::nullopt);
    if (windowBeforePill_) window_->orderOut();
    if (notes_) notes_->startHotkey();
    // The flag names the mark key only where it marks.
    if (pill_) pill_->setMarkKey(notes_ ? notes_->markKey() : MarkKeyReach::notRegistered);
}

void AppController::expandFromPill() {
    if (notes_) notes_->releaseHotkey();
    if (pill_) pill_->hide();
    if (windowBeforePill_ && window_) window_->orderFront(false);
    windowBeforePill_ = false;
}

void AppController::refreshRecordingsWindow() {
    if (recordingsBuilt_ && recordings_) recordings_->recordingStateChanged();
}

void AppController::rewireLive(bool on) {
    if (!session_) return;
    session_->installLiveAudioSinks(nullptr, nullptr);
    const auto language = Config::text(Config::Key::transcriptionLanguage, Config::load());
    auto* liveService = liveTranscription_.get();
    tasks_->post([liveService, on, language] { liveService->setEnabled(on, language); });
}

void AppController::requestSweep() { sweeps_->request(); }

void AppController::catchUp() {
    auto* coordinator = transcription_.get();
    auto root = root_;
    tasks_->post([this, coordinator, root] {
        coordinator->resumePending(root);
        post([this] { requestSweep(); });
    });
}

void AppController::togglePause() {
    if (!session_) return;
    if (session_->isPaused())
        session_->resume();
    else
        session_->pause();
    tick();
}

void AppController::toggleAutoRecord() {
    autoRecord_->saveEnabled(!autoRecord_->enabled());
    autoRecord_->refreshEnabled();
    showAutoRecordState();
}

void AppController::markMoment() {
    if (!session_) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now() - session_->startedAt()).count();
    if (const auto dir = session_->dir()) {
        if (notes_) notes_->addMark(ms, *dir);
    } else if (awaitingFolder_) {
        awaitingFolder_->marks.push_back(ms);
    }
    if (pill_) pill_->flashMark();
}

void AppController::toggleNotes() {
    if (!session_ || !notes_) return;
    if (const auto dir = session_->dir()) {
        toggleNotesOn(*dir);
        return;
    }
    // The panel opens on the folder once it is there; asked again meanwhile,
    // it stays shut.
    if (awaitingFolder_) awaitingFolder_->notes = !awaitingFolder_->notes;
}

void AppController::toggleNotesOn(const Path& dir) {
    if (!notes_) return;
    std::optional<QRect> beside, screen;
    if (pill_) {
        beside = pill_->panelFrame();
        if (beside) screen = pill_->screenFrame();
    }
    notes_->toggle(dir, beside, screen);
}

}  // namespace scribwell
