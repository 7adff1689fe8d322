// Imports of audio and video files, the phone inbox, and adopting a changed
// recordings root.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/StandardError.h"
#include "scribwell/app/App/AppController.h"
#include "scribwell/core/AutoRecord/CalendarWatcher.h"
#include "scribwell/core/PostProcessing/SweepScheduler.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Surfaces/StatusWindowSurface.h"

namespace scribwell {

namespace {
std::string unavailableTitle() { return localised("Vesk — import is unavailable", "Vesky — импорт недоступен"); }
std::string unavailableBody() {
    return localised("This build of Vesk can't import audio or video files.",
                     "Эта сборка Vesky не умеет импортировать аудио и видео.");
}
}  // namespace

void AppController::chooseMediaToImport() {
    if (!mediaImport_ || !parts_.chooseMediaFiles) {
        say("import is unavailable: this build has no media import");
        notify(unavailableTitle(), unavailableBody(), std::nullopt, std::string("import-unavailable"), false);
        return;
    }
    auto files = parts_.chooseMediaFiles();
    if (!files.empty()) importFiles(files);
}

void AppController::importFiles(const std::vector<Path>& files) {
    if (files.empty() || imports_.closed) return;
    if (!mediaImport_) {
        say("import is unavailable: this build has no media import");
        notify(unavailableTitle(), unavailableBody(), std::nullopt, std::string("import-unavailable"), false);
        return;
    }
    std::vector<ImportRequest> requests;
    for (const auto& file : files) requests.push_back(ImportRequest::manual(file));
    if (imports_.add(requests)) startImportRun();
}

void AppController::cancelImport() {
    imports_.cancel();
    if (importRun_) importRun_->taskCancelled = true;
    // The coordinator stops hashing and normalising at once; the run ends
    // after the batch in progress.
    if (mediaImport_) mediaImport_->cancel();
}

void AppController::startImportRun() {
    auto run = std::make_shared<ImportRun>();
    run->service = mediaImport_;
    run->transcription = transcription_.get();
    importRun_ = run;
    continueImportRun();
}

void AppController::continueImportRun() {
    auto run = importRun_;
    if (!run) return;
    std::optional<std::vector<ImportRequest>> batch;
    if (!run->taskCancelled && !run->cancelledMark) batch = imports_.nextBatch();
    if (!batch || !run->service) {
        endImportRun();
        return;
    }
    auto alive = self_;
    auto inbox = phoneInbox_;
    importWork_->post([this, alive, run, inbox, batch = std::move(*batch)] {
        auto progress = [this, alive](const MediaImportUpdate& update) {
            if (alive.lock()) post([this, update] { showImport(update); });
        };
        auto result = run->service->importFiles(batch, progress);
        // The phone inbox files its own sources away; what it returns counts.
        if (inbox) result = inbox->settle(result);
        // Every imported session is queued in the order of the outcome.
        for (const auto& item : result.imported) run->transcription->enqueue(item.session);
        if (!alive.lock()) return;
        post([this, run, result = std::move(result)] {
            auto& t = run->totals;
            t.imported.insert(t.imported.end(), result.imported.begin(), result.imported.end());
            t.duplicates.insert(t.duplicates.end(), result.duplicates.begin(), result.duplicates.end());
            t.failures.insert(t.failures.end(), result.failures.begin(), result.failures.end());
            if (result.cancelled) run->cancelledMark = true;
            continueImportRun();
        });
    });
}

void AppController::endImportRun() {
    auto run = importRun_;
    if (!run) return;
    const bool cancelled = run->cancelledMark || run->taskCancelled;
    auto inbox = phoneInbox_;
    importWork_->post([this, run, inbox, cancelled] {
        // Inbox files taken for this run and not settled are left alone from now on.
        if (cancelled && inbox) inbox->leaveUnsettledAlone();
        post([this, run, cancelled] {
            auto outcome = run->totals;
            outcome.cancelled = cancelled;
            if (window_) {
                window_->importStatus().finish(outcome);
                window_->growToFitContent();
            }
            if (auto* library = recordings(true)) {
                library->importStatus().finish(outcome);
                library->reload();
            }
            importRun_.reset();
            for (auto& completion : run->completions)
                if (completion) completion();
            if (imports_.endRun())
                startImportRun();
            else
                adoptPendingRoot();
        });
    });
}

void AppController::showImport(const MediaImportUpdate& update) {
    if (window_) {
        // A phone import never brings the window up.
        if (!window_->isVisible() && update.origin == "manual") {
            if (parts_.activate) parts_.activate();
            window_->orderFront(true);
        }
        window_->importStatus().update(update);
        window_->growToFitContent();
    }
    if (auto* library = recordings(true)) library->importStatus().update(update);
}

void AppController::startPhoneInbox() {
    phoneInboxStarted_ = true;
    if (QCoreApplication::instance()) {
        phoneInboxTimer_ = std::make_unique<QTimer>();
        phoneInboxTimer_->setInterval(60 * 1000);
        phoneInboxTimer_->setTimerType(Qt::VeryCoarseTimer);
        QObject::connect(phoneInboxTimer_.get(), &QTimer::timeout, weakly([this] { checkPhoneInbox(); }));
        phoneInboxTimer_->start();
    }
    // Waking up also checks (see systemDidWake).
    checkPhoneInbox();
}

void AppController::checkPhoneInbox() {
    const auto settings = Config::phoneInbox();
    if (!settings.enabled) {
        if (window_) {
            if (window_->importStatus().showingNote()) window_->importStatus().hideNote();
            window_->growToFitContent();
        }
        if (recordingsBuilt_ && recordings_ && recordings_->importStatus().showingNote())
            recordings_->importStatus().hideNote();
        return;
    }
    if (!phoneInbox_ || phoneInboxPassRunning_) return;
    phoneInboxPassRunning_ = true;
    // Nothing is handed out while a recording runs, or when nothing can import it.
    const bool mayImport = !session_ && mediaImport_ != nullptr;
    auto inbox = phoneInbox_;
    auto folder = settings.folder;
    auto alive = self_;
    auto calendar = calendar_;
    inboxWork_->post([this, alive, inbox, folder, mayImport, calendar] {
        auto report = inbox->pass(folder, mayImport);
        // A recording dated by its file takes the name of the meeting of its
        // moment, read here: the calendar's files may take a while.
        if (calendar) {
            platform::CancellationScope stopsWithTheProgram(platform::DetachedWork::endOfProcess());
            for (auto& request : report.requests) {
                const bool dated = request.startedSource == "file-metadata" || request.startedSource == "filename";
                if (!dated || !request.started) continue;
                if (auto meeting = calendar->bestMatch(*request.started)) {
                    request.title = meeting->title;
                    request.attendees = meeting->attendees;
                }
            }
        }
        if (!alive.lock()) return;
        post([this, report = std::move(report)]() mutable { phoneInboxPassed(std::move(report)); });
    });
}

void AppController::phoneInboxPassed(PhoneInboxReport report) {
    phoneInboxPassRunning_ = false;
    if (mediaImport_ && imports_.add(report.requests)) startImportRun();
    // While an import runs its progress holds the line.
    if (importRun_) return;
    auto inbox = phoneInbox_;
    auto alive = self_;
    inboxWork_->post([this, alive, inbox, report] {
        auto note = inbox->note(report);
        // The indicator turns while waiting is all there is to it.
        const bool working = !report.problem && !report.shortfall && report.stalled.empty();
        if (!alive.lock()) return;
        post([this, note, working] {
            if (window_) {
                window_->importStatus().showNote(note, working);
                window_->growToFitContent();
            }
            if (recordingsBuilt_ && recordings_) recordings_->importStatus().showNote(note, working);
        });
    });
}

void AppController::adoptPendingRoot() {
    if (!pendingRoot_) return;
    if (session_ || importRun_) return;  // later, when both have ended
    // A quit adopts none: the next start takes the configured root, and
    // adopting it now would create it and recover its recordings on the
    // window thread while the quit is bounded.
    if (quitStarted_) return;
    const Path pending = *pendingRoot_;
    pendingRoot_.reset();
    if (pending.lexically_normal() == root_.lexically_normal()) return;
    root_ = pending;
    {
        std::lock_guard guard(sweepRootMutex_);
        sweepRoot_ = root_;
    }
    std::error_code ignored;
    platform::createDirectories(root_, platform::privateFolderMode, ignored);
    [[maybe_unused]] int entered = ::chdir(root_.c_str());
    replaceMediaImport();
    say("recordings → " + root_.string());
    recoveryDeferred_.clear();
    recoverInterrupted(platform::LockWait::moment, [this](bool recovered) {
        if (recovered && automaticFeaturesStarted_) catchUp();
    });
    if (automaticFeaturesStarted_) catchUp();
    if (recordingsBuilt_ && recordings_) recordings_->setRoot(root_);
}

void AppController::recoverInterrupted(std::chrono::milliseconds lockWait, std::function<void(bool)> then) {
    if (recovering_) {
        recoverAgain_ = std::max(recoverAgain_.value_or(lockWait), lockWait);
        if (then) recoverAgainThen_.push_back(std::move(then));
        return;
    }
    recovering_ = true;
    // Counted as the program's work: a quit waits for a pass the disk holds
    // no longer than its bound.
    platform::DetachedWork::start([this, alive = self_, root = root_, lockWait, then = std::move(then)]() mutable {
        RecordingSession::Recovery pass;
        try {
            pass = RecordingSession::recoverInterruptedPass(root, lockWait);
        } catch (const std::exception& e) {
            platform::writeStandardError("recovering interrupted recordings in " + root.string() + ": " + e.what() + "\n");
        }
        if (!alive.lock()) return;
        post([this, root, pass = std::move(pass), then = std::move(then)] {
            recoveryPassed(root, pass.deferred);
            if (then) then(!pass.recovered.empty());
        });
    });
}

void AppController::recoveryPassed(const Path& root, const std::vector<Path>& passDeferred) {
    recovering_ = false;
    if (recoverAgain_) {
        const auto lockWait = *recoverAgain_;
        recoverAgain_.reset();
        auto thens = std::move(recoverAgainThen_);
        recoverAgainThen_.clear();
        recoverInterrupted(lockWait, [thens = std::move(thens)](bool recovered) {
            for (const auto& then : thens) then(recovered);
        });
    }
    // A pass over a root given up meanwhile says nothing of this one's.
    if (root != root_) return;
    std::set<Path> deferred(passDeferred.begin(), passDeferred.end());
    for (const auto& dir : deferred)
        if (!recoveryDeferred_.count(dir))
            say("interrupted recording " + dir.filename().string() +
                " is locked by another program — recovering it when the lock goes");
    recoveryDeferred_ = std::move(deferred);

    if (recoveryDeferred_.empty()) {
        if (recoveryRetry_) recoveryRetry_->stop();
    } else if (QCoreApplication::instance() && !recoveryRetry_) {
        // The lock is only tried again, never waited for: the window thread
        // stays free however long the other program keeps it.
        recoveryRetry_ = std::make_unique<QTimer>();
        recoveryRetry_->setInterval(5000);
        recoveryRetry_->setTimerType(Qt::VeryCoarseTimer);
        // A recording finished late is transcribed like any other; before
        // the automatic features start, their own start takes it up.
        QObject::connect(recoveryRetry_.get(), &QTimer::timeout, weakly([this] {
                             recoverInterrupted(std::chrono::milliseconds(0), [this](bool recovered) {
                                 if (recovered && automaticFeaturesStarted_) catchUp();
                             });
                         }));
        recoveryRetry_->start();
    } else if (recoveryRetry_ && !recoveryRetry_->isActive()) {
        recoveryRetry_->start();
    }
}

}  // namespace scribwell
