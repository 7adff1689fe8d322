/*
 * Runs dictation turn by turn: a key press or the bar starts listening, the release lets a short
 * tail pass, then the audio is drained, recognised, corrected by the dictionary, perhaps tidied by
 * a model, and pasted or copied. Slow work runs on other threads and comes back through
 * parts.post; the state has no lock, so it must be touched only on the thread that runs those
 * jobs. Callbacks hold the state weakly and carry the number of their turn, load, poll or hold
 * limit; raising that number turns older ones into no-ops.
 */
#include "scribwell/core/Dictation/DictationController.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <future>
#include <iostream>
#include <thread>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/ErrorText.h"
#include "platform/dispatch/TaskLocal.h"
#include "platform/env/Environment.h"
#include "platform/dispatch/Tasks.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/Dictation/DictationLog.h"
#include "scribwell/core/Dictation/DictationReplacer.h"
#include "scribwell/core/Dictation/DictationText.h"
#include "scribwell/core/Support/ErrorWords.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {

using Clock = std::chrono::steady_clock;
using Action = DictationKeyTracker::Action;
using Mode = DictationBarSurface::Mode;

// Runs `fn` on a thread of its own under the caller's task context (home,
// language); the thread holds only what `fn` captures, and the end of the
// process waits for it.
template <class Fn>
void background(Fn&& fn) {
    platform::DetachedWork::start(std::forward<Fn>(fn));
}

// Spaces and tabs trimmed at both ends.
std::string trimBlanks(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// What tidied() hands on. `raw` is the wording as heard, set only when the tidying changed it;
// `waited` says that a model was asked, so the user may have switched windows meanwhile; `note`
// explains why the text was pasted as heard.
struct Tidied {
    std::string text;
    std::optional<std::string> raw;
    bool waited = false;
    std::optional<std::string> note;
};

}  // namespace

// Owned through a shared_ptr so that jobs can hold weak ones: when the controller goes in the
// middle of a turn, their late results find nothing to lock.
struct DictationController::Impl : std::enable_shared_from_this<Impl> {
    Parts parts;
    Status status;
    Settings settings;
    std::function<void()>* onHistoryChanged = nullptr;  // the owner's field
    DictationController* owner = nullptr;

    std::unique_ptr<DictationKeyTap> hotkey;
    // While set, settle() doesn't take the key; the model and the permission poll carry on.
    bool keyPaused = false;
    std::shared_ptr<DictationRecognizer> recognizer;
    // Set once prepare() has succeeded. `recognizer` itself is there from the start of the load,
    // so its presence doesn't mean it can transcribe.
    bool recognizerReady = false;
    uint64_t loadNumber = 0;
    std::stop_source loadStop;
    bool polling = false;
    uint64_t pollNumber = 0;
    enum class Phase { idle, listening, working };
    Phase phase = Phase::idle;
    // Set for a turn begun from the bar. The key can then only finish it, and it has no shortest
    // length.
    bool handsFree = false;
    Clock::time_point pressedAt{};
    std::shared_ptr<DictationAudioSource> audio;
    std::shared_ptr<DictationAudioBuffer> buffer;
    // The application in front when the turn began: compared before a paste that had to wait, and
    // written to the history.
    std::optional<std::string> targetApp;
    std::optional<std::string> lastPhrase;
    bool retrying = false;
    uint64_t holdLimitNumber = 0;
    // Names the current turn. It goes up at the start and at a cancel, so steps of an earlier or
    // cancelled turn no longer match and stop.
    uint64_t holdID = 0;
    // Holds a value while a tidy-up is under way, for a turn or a retry; route() then takes a key
    // press as "don't wait".
    std::optional<std::stop_source> cleaning;
    uint64_t cleaningNumber = 0;
    bool askedForAccessibility = false;
    // Serial, so a source's stop() runs after its start() has returned, and the caller waits for
    // neither.
    std::shared_ptr<platform::SerialExecutor> audioQueue =
        std::make_shared<platform::SerialExecutor>("veskapp.scribwell.dictation-capture");

    std::weak_ptr<Impl> weak() { return weak_from_this(); }
    DictationHUDSurface& hud() { return *parts.hud; }
    void post(std::function<void()> job) { parts.post(std::move(job)); }

    void setStatus(Status s) {
        // settle() runs at each poll; without this test observers would be told of an unchanged
        // status every time.
        if (s == status) return;
        status = std::move(s);
        NotificationCenter::defaultCenter().post(statusChanged);
    }

    void historyChanged() {
        if (owner && owner->onHistoryChanged) owner->onHistoryChanged();
    }

    void barShow(Mode mode) {
        if (parts.bar) parts.bar->show(mode);
    }

    // ----- settings and the recogniser ---------------------------------------

    void reloadSettings(const Settings& next) {
        const Settings old = settings;
        // Stored before the steps below, because loadRecognizer() and settle() read the field and
        // not the argument.
        settings = next;
        // A turn begun from the bar must not go on listening once the bar that could finish it is
        // switched off.
        if (!(next.enabled && next.bar) && handsFree) cancelHold();
        if (parts.bar) parts.bar->configure(next.enabled && next.bar);
        if (!next.enabled) {
            turnOff();
            return;
        }
        // The tap is bound to the key it was made with. Dropping it lets settle() make a new one
        // for the new key.
        if (!(next.key == old.key) || !old.enabled) dropHotkey();
        // turnOff() clears `recognizer`, so switching dictation on again loads the model even when
        // the engine is the same.
        if (next.engine != old.engine || !recognizer) loadRecognizer();
        settle();
    }

    void dropHotkey() {
        if (hotkey) hotkey->stop();
        hotkey.reset();
    }

    void loadRecognizer() {
        // Ends a load still under way. The new number below makes its result be ignored even if it
        // finishes all the same.
        loadStop.request_stop();
        loadStop = std::stop_source();
        auto old = recognizer;
        recognizer = parts.makeRecognizer(settings.engine);
        recognizerReady = false;
        setStatus({Status::Kind::loading, std::nullopt, {}});
        const uint64_t number = ++loadNumber;
        auto fresh = recognizer;
        auto stop = loadStop.get_token();
        auto w = weak();
        auto post = parts.post;
        background([w, post, old, fresh, stop, number] {
            // The old recogniser is released before the new one is prepared, both on this thread,
            // so the order is kept.
            if (old) old->release();
            std::exception_ptr error;
            try {
                fresh->prepare(
                    [w, post](double fraction) {
                        post([w, fraction] {
                            auto s = w.lock();
                            // Progress may be delivered after the load has failed or dictation was
                            // turned off; it must not bring the loading status back.
                            if (s && s->status.kind == Status::Kind::loading)
                                s->setStatus({Status::Kind::loading, fraction, {}});
                        });
                    },
                    stop);
            } catch (...) {
                error = std::current_exception();
            }
            post([w, number, error] {
                auto s = w.lock();
                // Only the latest load may report: an older one has another number, and one
                // stopped without a successor is caught by its stop request.
                if (!s || s->loadNumber != number || s->loadStop.stop_requested()) return;
                if (error) {
                    // The pane says it in words; the raw text is for the log.
                    std::cerr << "dictation model did not load: " << platform::errorText(error) << "\n";
                    // A mirror of the models is an address the user named.
                    const bool mirror = platform::Environment::get("REGISTRY_URL").has_value() ||
                                        platform::Environment::get("MODEL_REGISTRY_URL").has_value();
                    s->setStatus({Status::Kind::failed, std::nullopt,
                                  ErrorWords::of(error, mirror ? ErrorWords::Address::typed : ErrorWords::Address::ours)});
                    // Without a model the key goes back to the desktop. settle() leaves the failed
                    // status alone, so later polls don't overwrite the message.
                    s->dropHotkey();
                    return;
                }
                s->recognizerReady = true;
                // Clears the download fraction first; settle() then chooses the final status from
                // the permissions.
                s->setStatus({Status::Kind::loading, std::nullopt, {}});
                s->settle();
            });
        });
    }

    void turnOff() {
        // The numbers go up as well as the flags being cleared, so a poll or load result already
        // queued stays dead even if dictation is switched on again at once.
        polling = false;
        ++pollNumber;
        cancelHold();
        dropHotkey();
        loadStop.request_stop();
        ++loadNumber;
        // Released on a background thread, as it may take time. A transcription still running has
        // its own shared pointer to the recogniser.
        if (auto r = std::move(recognizer)) background([r] { r->release(); });
        recognizer.reset();
        recognizerReady = false;
        setStatus({Status::Kind::off, std::nullopt, {}});
    }

    // Brings the key tap and the status in line with the permissions and the model. It runs again
    // at each poll, so each step must change nothing when nothing has changed.
    void settle() {
        if (!settings.enabled) return;
        startPollingPermissions();
        if (parts.accessibilityGranted()) {
            // While no model is ready dictation can't run, and its key stays
            // the desktop's: a key such as Ctrl+V still pastes everywhere.
            // It is taken once the model has loaded.
            if (!recognizerReady) {
                // Happens when another engine is chosen during a turn: the release of the key
                // would no longer be seen once the tap is gone, so the turn is ended here.
                if (hotkey && phase == Phase::listening) cancelHold();
                dropHotkey();
                // A loading status may carry a download fraction and a failed one its message;
                // both are kept.
                if (status.kind != Status::Kind::loading && status.kind != Status::Kind::failed)
                    setStatus({Status::Kind::loading, std::nullopt, {}});
                return;
            }
            if (!hotkey && !keyPaused) {
                auto w = weak();
                auto tap = parts.makeKeyTap(settings.key, [w](Action a) {
                    if (auto s = w.lock()) s->route(a);
                });
                // A tap that doesn't start is not stored, so the next poll tries again.
                if (!tap || !tap->start()) {
                    setStatus({Status::Kind::needsAccessibility, std::nullopt, parts.keyAccessUnavailable()});
                    return;
                }
                hotkey = std::move(tap);
            }
            if (parts.microphoneGranted()) {
                setStatus({Status::Kind::ready, std::nullopt, {}});
            } else {
                // The key stays taken without the microphone, so that a press can tell the user
                // what is wanting; keyDown() shows the message.
                setStatus({Status::Kind::needsMicrophone, std::nullopt, {}});
            }
        } else {
            dropHotkey();
            setStatus({Status::Kind::needsAccessibility, std::nullopt, parts.keyAccessUnavailable()});
        }
    }

    void startPollingPermissions() {
        if (polling) return;
        polling = true;
        // Each poll schedules the next under the same number. A fresh number here ends an old
        // chain, so switching off and on quickly doesn't leave two running.
        schedulePoll(++pollNumber);
    }

    void schedulePoll(uint64_t number) {
        auto w = weak();
        parts.schedule(parts.timing.permissionPoll, [w, number] {
            auto s = w.lock();
            if (!s || !s->polling || s->pollNumber != number) return;
            s->settle();
            s->schedulePoll(number);
        });
    }

    void setKeyPaused(bool paused) {
        keyPaused = paused;
        if (!paused) {
            // Takes the key back at once instead of at the next poll.
            settle();
            return;
        }
        // Only a turn that is still listening is lost; one already being recognised goes on to its
        // paste.
        if (phase == Phase::listening) cancelHold();
        dropHotkey();
    }

    // ----- gestures and turns ----------------------------------------------------

    void route(Action action) {
        // A press during the tidy-up makes run() answer `skipped`, and the text is used as heard.
        // Other gestures are swallowed, so the release of that same press doesn't reach the turn.
        if (cleaning) {
            if (action == Action::start) cleaning->request_stop();
            return;
        }
        // The turn wasn't begun with the key, so a start or cancel from it means nothing here; a
        // stop finishes the turn.
        if (handsFree) {
            if (action == Action::stop) keyUp();
            return;
        }
        switch (action) {
            case Action::start: keyDown(); break;
            case Action::stop: keyUp(); break;
            case Action::cancel: cancelHold(); break;
        }
    }

    std::string notReadyMessage() const {
        if (status.kind == Status::Kind::failed)
            return localised("The speech model did not load", "Модель не загрузилась");
        if (status.kind == Status::Kind::loading && status.fraction) {
            // Cut, not rounded: 0.426 shows as 42%, and 100% isn't shown before the download is
            // complete.
            const int n = int(*status.fraction * 100);
            return localised("Downloading the speech model: ", "Скачивается модель: ") + std::to_string(n) + "%";
        }
        return localised("The speech model is loading…", "Модель загружается…");
    }

    void keyDown() {
        // A press while the last turn is still being worked on is ignored, not queued.
        if (phase != Phase::idle) return;
        if (!parts.microphoneGranted()) {
            dictationLog("start refused: no microphone");
            hud().flash(localised("No access to the microphone", "Нет доступа к микрофону"), 2);
            return;
        }
        if (!recognizerReady) {
            dictationLog("start refused: model not ready");
            hud().flash(notReadyMessage(), 2);
            return;
        }
        dictationLog(std::string("listening, hands free: ") + (handsFree ? "1" : "0"));
        phase = Phase::listening;
        barShow(handsFree ? Mode::listening : Mode::idle);
        const uint64_t id = ++holdID;
        pressedAt = Clock::now();
        targetApp = parts.frontmostApp();
        hud().showListening();
        buffer = std::make_shared<DictationAudioBuffer>();
        auto w = weak();
        auto post = parts.post;
        // Called on the buffer's own queue, so the level is posted before it touches the HUD and
        // the bar.
        buffer->setOnLevel([w, post](float level) {
            post([w, level] {
                auto s = w.lock();
                if (!s) return;
                s->hud().push(level);
                if (s->parts.bar) s->parts.bar->level(level);
            });
        });
        std::shared_ptr<DictationAudioSource> source;
        // The owner's source is asked first, if it has one to offer; a null answer falls back to
        // the standalone source.
        if (meetingAudio()) source = (*meetingAudio())(settings.meetingMic == MeetingMic::exclude);
        if (!source) source = parts.makeStandaloneAudio();
        audio = source;
        // Source and buffer are captured by value: a cancel while the microphone is starting
        // clears the fields, but not what this job works with.
        audioQueue->post([w, post, source, target = buffer, id] {
            try {
                source->start(target);
            } catch (...) {
                post([w, id] {
                    if (auto s = w.lock()) s->captureFailed(id);
                });
            }
        });
        // A hold that reaches the limit ends like a release, so what was said is recognised and
        // not thrown away. keyUp() and cancelHold() raise the number to disarm this.
        const uint64_t limit = ++holdLimitNumber;
        parts.schedule(parts.timing.longestHold, [w, limit] {
            auto s = w.lock();
            if (s && s->holdLimitNumber == limit) s->keyUp();
        });
    }

    const std::function<std::shared_ptr<DictationAudioSource>(bool)>* meetingAudio() const {
        return owner && owner->meetingAudio ? &owner->meetingAudio : nullptr;
    }

    void keyUp() {
        if (phase != Phase::listening) return;
        ++holdLimitNumber;
        const double held = std::chrono::duration<double>(Clock::now() - pressedAt).count();
        // A tap shorter than the limit is taken as accidental and leaves no trace. A turn from the
        // bar has no hold to measure.
        if (held < std::chrono::duration<double>(parts.timing.shortestHold).count() && !handsFree) {
            cancelHold();
            return;
        }
        // The phase changes now, which blocks a new press, but the audio runs on for the tail so
        // that the last word isn't cut off.
        phase = Phase::working;
        barShow(handsFree ? Mode::working : Mode::idle);
        auto w = weak();
        const uint64_t id = holdID;
        parts.schedule(parts.timing.tail, [w, id, held] {
            if (auto s = w.lock()) s->finish(id, held);
        });
    }

    // Ends a turn from whatever phase it is in, and does no harm when none is running. The new
    // holdID makes its pending steps stop. `cleaning` is only asked to stop here and stays set
    // until its worker reports back.
    void cancelHold() {
        ++holdID;
        if (cleaning) cleaning->request_stop();
        ++holdLimitNumber;
        stopAudio();
        buffer.reset();
        phase = Phase::idle;
        handsFree = false;
        barShow(Mode::idle);
        hud().hide();
    }

    void stopAudio() {
        if (!audio) return;
        // The job takes over the source, which therefore lives until stop() has run.
        auto source = std::move(audio);
        audio.reset();
        audioQueue->post([source] { source->stop(); });
    }

    void captureFailed(uint64_t id) {
        // If the key was released before the failure arrived, the turn is left to finish, and a
        // buffer without sound ends in "Nothing heard".
        if (id != holdID || phase != Phase::listening) return;
        dictationLog("microphone did not start");
        cancelHold();
        // Shown after cancelHold(), which hides the HUD and would wipe the message.
        hud().flash(localised("The microphone did not start", "Микрофон не включился"), 2);
    }

    // For turns that have run their course: unlike cancelHold() it leaves holdID, the HUD and a
    // running tidy-up alone.
    void backToIdle() {
        phase = Phase::idle;
        handsFree = false;
        barShow(Mode::idle);
    }

    // ----- finishing --------------------------------------------------------------

    void finish(uint64_t id, double held) {
        if (id != holdID || !buffer) return;
        // The stop is queued elsewhere and not awaited; what counts for the turn is the audio
        // appended before the drain below is queued.
        stopAudio();
        hud().showTranscribing();
        // This runs one tail after the release, so subtracting the tail gives the release back.
        // The latency in the log and the history therefore includes the tail.
        const auto released = Clock::now() - parts.timing.tail;
        auto w = weak();
        auto post = parts.post;
        auto gathered = buffer;
        // Drained on the buffer's own queue: no thread of its own for the wait.
        gathered->drain([w, post, id, held, released](std::vector<float> samples) {
            post([w, id, held, released, samples = std::move(samples)]() mutable {
                if (auto s = w.lock()) s->recognise(id, held, released, std::move(samples));
            });
        });
    }

    void recognise(uint64_t id, double held, Clock::time_point released, std::vector<float> samples) {
        if (id != holdID) return;
        buffer.reset();
        // One sample at 1% of full scale is enough. Silence and an empty buffer end here, without
        // a call to the recogniser.
        const bool heard = std::any_of(samples.begin(), samples.end(), [](float v) { return std::fabs(v) >= 0.01f; });
        if (!heard || !recognizer) {
            dictationLog("nothing heard in " + std::to_string(samples.size()) + " samples");
            backToIdle();
            hud().flash(localised("Nothing heard", "Ничего не слышно"), 2);
            return;
        }
        auto w = weak();
        auto post = parts.post;
        // Keeps this recogniser alive through a change of engine, and names the engine that really
        // heard the text.
        auto r = recognizer;
        background([w, post, r, id, held, released, samples = std::move(samples)]() mutable {
            std::string text;
            std::exception_ptr error;
            try {
                text = r->transcribe(samples, {});
            } catch (...) {
                error = std::current_exception();
            }
            // The samples travel back with the result, since a failed turn stores them for a
            // retry.
            post([w, r, id, held, released, text, error, samples = std::move(samples)]() mutable {
                if (auto s = w.lock()) s->recognised(id, held, released, r, text, error, std::move(samples));
            });
        });
    }

    void recognised(uint64_t id, double held, Clock::time_point released, const std::shared_ptr<DictationRecognizer>& r,
                    const std::string& heardText, std::exception_ptr error, std::vector<float> samples) {
        if (id != holdID) return;
        if (error) {
            dictationLog("recognition failed");
            backToIdle();
            const bool kept = keepUnrecognised(samples, held, r->name());
            flashLost(localised("That did not work", "Не получилось"), kept);
            std::cerr << "dictation failed: " << platform::errorText(error) << "\n";
            return;
        }
        // The dictionary's replacements are made before the cleaning, so the cleaning also covers
        // the text they put in.
        const std::string text = DictationText::cleaned(DictationReplacer::apply(parts.dictionary.entries(), heardText));
        if (text.empty()) {
            backToIdle();
            const bool kept = keepUnrecognised(samples, held, r->name());
            flashLost(localised("No words in that", "Слов не разобрать"), kept);
            return;
        }
        auto w = weak();
        tidied(text, true, [w, id, held, released, engine = r->name()](Tidied t) {
            if (auto s = w.lock()) s->paste(id, held, released, engine, std::move(t));
        });
    }

    void tidied(const std::string& text, bool announcing, std::function<void(Tidied)> done) {
        // The text goes on unchanged when tidying is off, while secure input is on, so that it
        // isn't sent to a model, or with fewer than three words. `done` then runs before this
        // returns.
        if (settings.cleanup == DictationCleanup::Choice::off || parts.secureInput() ||
            DictationReplacer::foldedWords(text).size() < 3) {
            done({text, std::nullopt, false, std::nullopt});
            return;
        }
        if (announcing)
            hud().showMessage(localised("Tidying up… Tap the key not to wait",
                                        "Привожу в порядок… Нажмите клавишу, чтобы не ждать"));
        const auto timeout = parts.cleanupTimeout(text);
        const auto started = Clock::now();
        // Set before the work starts, so that a key press right afterwards already counts as
        // "don't wait".
        cleaning.emplace();
        const uint64_t number = ++cleaningNumber;
        auto stop = cleaning->get_token();
        auto w = weak();
        auto post = parts.post;
        auto makeCleanup = parts.makeCleanup;
        const auto choice = settings.cleanup;
        // Everything is copied in and the controller is held only weakly, so the job can outlive
        // the turn. The back-end is looked up here too, which keeps that off the caller's thread.
        background([=] {
            DictationCleanup::Outcome outcome;
            // No back-end counts as a failure, so the user is told why the text comes out as
            // heard.
            auto ask = makeCleanup(choice);
            if (!ask)
                outcome = {DictationCleanup::Outcome::Kind::failed, {}};
            else
                outcome = DictationCleanup::run(text, *ask, timeout, stop);
            post([w, number, started, text, outcome, done] {
                auto s = w.lock();
                if (!s) return;
                // An older result must not clear the stop source of a newer tidy-up. It is cleared
                // before cleanedUp(), so the key works normally again from the paste on.
                if (s->cleaningNumber == number) s->cleaning.reset();
                s->cleanedUp(text, outcome, started, done);
            });
        });
    }

    void cleanedUp(const std::string& text, const DictationCleanup::Outcome& outcome, Clock::time_point started,
                   const std::function<void(Tidied)>& done) {
        using K = DictationCleanup::Outcome::Kind;
        // Indexed by the value of Outcome::Kind, so the order must follow that enumeration.
        static const char* labels[] = {"cleaned", "skipped", "too slow", "failed", "rejected"};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        dictationLog(std::string("cleanup: ") + labels[int(outcome.kind)] + ", " + std::to_string(ms) + " ms");
        // Starts from the text as heard; only a cleaned outcome replaces it, so no failure of the
        // model loses the dictation.
        Tidied t{text, std::nullopt, true, std::nullopt};
        switch (outcome.kind) {
            case K::cleaned: {
                t.text = DictationText::cleaned(outcome.text);
                // Kept only for a real change: a difference in spaces or tabs at the ends leaves
                // `raw` empty.
                if (trimBlanks(text) != trimBlanks(t.text)) t.raw = trimBlanks(text);
                break;
            }
            case K::skipped: break;
            case K::tooSlow:
                t.note = localised("The model took too long: pasted as heard", "Модель не успела: вставлено как есть");
                break;
            case K::failed:
                t.note = localised("The model did not answer: pasted as heard", "Модель не ответила: вставлено как есть");
                break;
            case K::rejected:
                t.note = localised("The model changed too much: pasted as heard", "Модель изменила лишнее: вставлено как есть");
                break;
        }
        done(std::move(t));
    }

    void paste(uint64_t id, double held, Clock::time_point released, const std::string& engine, Tidied t) {
        if (id != holdID) return;
        // Stored before the paste, so the phrase can be had again even if the insertion fails.
        lastPhrase = t.text;
        // The window is compared only after a wait for the model; without one the text goes
        // straight to the inserter.
        const bool moved = t.waited && parts.frontmostApp() != targetApp;
        auto w = weak();
        auto finished = [w, id, held, released, engine, t, moved](PasteInserter::Outcome outcome) {
            if (auto s = w.lock()) s->pasted(id, held, released, engine, t, moved, outcome);
        };
        // After a change of window a paste would land in the wrong place, so the text is only
        // copied.
        if (moved)
            finished(parts.inserter->copyOnly(t.text));
        else
            parts.inserter->insert(t.text, finished);
    }

    void pasted(uint64_t id, double held, Clock::time_point released, const std::string& engine, const Tidied& t,
                bool moved, PasteInserter::Outcome outcome) {
        const auto latency = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
        dictationLog(std::string("finished: ") + (outcome == PasteInserter::Outcome::pasted ? "pasted" : "copiedOnly") +
                     ", " + std::to_string(int64_t(latency)) + " ms");
        // A turn cancelled during the paste already went back to idle.
        if (id == holdID) backToIdle();
        if (outcome == PasteInserter::Outcome::pasted) {
            if (t.note)
                hud().flash(*t.note, 3);
            else
                hud().hide();
        } else if (moved) {
            hud().flash(localised("You moved to another window. Copied, press Ctrl+V",
                                  "Вы перешли в другое окно. Скопировано, нажмите Ctrl+V"),
                        4);
        } else if (!parts.accessibilityGranted()) {
            hud().flash(localised("Copied, press Ctrl+V. To paste by itself, allow keyboard access",
                                  "Скопировано, нажмите Ctrl+V. Чтобы вставлялось само, дайте доступ к клавиатуре"),
                        5);
            if (!askedForAccessibility) {
                // Asked at most once in the controller's life; later turns show only the message.
                askedForAccessibility = true;
                parts.askForAccessibility();
            }
        } else {
            hud().flash(localised("Copied. Press Ctrl+V to paste", "Скопировано. Вставьте через Ctrl+V"), 3);
        }
        // Asked again at this point, because secure input may have begun since the tidy-up. Such a
        // text isn't written to the history.
        if (!settings.history || parts.secureInput()) return;
        DictationRecord r;
        r.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        r.text = trimBlanks(t.text);
        r.app = targetApp;
        r.seconds = held;
        r.latencyMS = std::llround(latency);
        r.engine = engine;
        r.pasted = outcome == PasteInserter::Outcome::pasted;
        r.raw = t.raw;
        try {
            // The text has already been delivered, so a history that can't be written is only
            // logged.
            parts.history.append(r);
        } catch (const std::exception& e) {
            std::cerr << "dictation history: " << e.what() << "\n";
            return;
        }
        historyChanged();
    }

    // Stores the audio of a turn that gave no text, so that retry() can use it. The answer says
    // whether that worked, and flashLost() offers a retry only then.
    bool keepUnrecognised(const std::vector<float>& samples, double held, const std::string& engine) {
        if (!settings.history || parts.secureInput()) return false;
        try {
            DictationRecord r;
            r.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
            r.app = targetApp;
            r.seconds = held;
            r.engine = engine;
            // The audio is written before the record that refers to it; if writing it throws, no
            // record is added.
            r.audio = parts.history.keepAudio(samples);
            parts.history.append(r);
        } catch (const std::exception& e) {
            std::cerr << "dictation history: " << e.what() << "\n";
            return false;
        }
        historyChanged();
        return true;
    }

    void flashLost(const std::string& message, bool kept) {
        if (kept)
            hud().flash(message + ". " + localised("You can retry it from the history", "Повторить можно из истории"), 5);
        else
            hud().flash(message, 2);
    }

    // ----- retry and termination ---------------------------------------------------

    void retry(const DictationRecord& record, std::function<void(RetryOutcome)> done) {
        // A retry shares the recogniser and the `cleaning` field with live turns, so it is refused
        // during a turn, during another retry and without a ready model.
        if (phase != Phase::idle || retrying || !recognizerReady || !recognizer) return done(RetryOutcome::notNow);
        if (!record.audio) return done(RetryOutcome::noAudio);
        auto samples = parts.history.audioSamples(record);
        if (!samples) return done(RetryOutcome::noAudio);
        retrying = true;
        auto w = weak();
        auto post = parts.post;
        auto r = recognizer;
        background([w, post, r, record, done, samples = std::move(*samples)] {
            // Stays empty when transcribe() throws, which retried() reports as `failed`.
            std::optional<std::string> text;
            try {
                text = r->transcribe(samples, {});
            } catch (...) {
            }
            post([w, r, record, done, text] {
                auto s = w.lock();
                if (!s) return done(RetryOutcome::notNow);
                s->retried(record, r, text, done);
            });
        });
    }

    void retried(const DictationRecord& record, const std::shared_ptr<DictationRecognizer>& r,
                 const std::optional<std::string>& heard, const std::function<void(RetryOutcome)>& done) {
        if (!heard) {
            retrying = false;
            return done(RetryOutcome::failed);
        }
        const auto text = DictationText::cleaned(DictationReplacer::apply(parts.dictionary.entries(), *heard));
        if (trimBlanks(text).empty()) {
            retrying = false;
            return done(RetryOutcome::failed);
        }
        auto w = weak();
        // Without the announcement, since the user isn't holding a turn open and the HUD isn't in
        // use.
        tidied(text, false, [w, record, engine = r->name(), done](Tidied t) {
            auto s = w.lock();
            if (!s) return done(RetryOutcome::notNow);
            const auto fresh = trimBlanks(t.text);
            try {
                // If the history can't take the new text the retry counts as failed, and
                // `lastPhrase` keeps its old value.
                s->parts.history.recognised(record, fresh, t.raw, engine);
            } catch (const std::exception&) {
                s->retrying = false;
                return done(RetryOutcome::failed);
            }
            s->lastPhrase = fresh;
            s->historyChanged();
            // Cleared before `done`, so the callback may start the next retry straight away.
            s->retrying = false;
            done(RetryOutcome::recognised);
        });
    }

    void finishForTermination() {
        dropHotkey();
        loadStop.request_stop();
        auto r = std::move(recognizer);
        recognizer.reset();
        if (!r) return;
        // Shared with the thread, because the wait below may give up before the promise is set.
        auto released = std::make_shared<std::promise<void>>();
        auto future = released->get_future();
        background([r, released] {
            r->release();
            released->set_value();
        });
        // Waits two seconds at most, so a recogniser that is slow to let go doesn't block the
        // caller for longer.
        future.wait_for(std::chrono::seconds(2));
    }
};

DictationController::DictationController(Parts parts) : impl_(std::make_shared<Impl>()) {
    // Both defaults run their jobs on the main thread. They are filled in before the parts move
    // into Impl, which calls them without a test.
    if (!parts.schedule) parts.schedule = mainThreadSchedule();
    if (!parts.post) parts.post = mainThreadPost();
    impl_->parts = std::move(parts);
    impl_->owner = this;
    if (auto* bar = impl_->parts.bar) {
        std::weak_ptr<Impl> w = impl_;
        bar->onDictate = [w] {
            auto s = w.lock();
            if (!s || s->phase != Impl::Phase::idle) return;
            // Set before keyDown(), which reads it for the bar's mode. If the start was refused it
            // is taken back below, or the next key hold would be treated as a turn from the bar.
            s->handsFree = true;
            s->keyDown();
            if (s->phase != Impl::Phase::listening) s->handsFree = false;
        };
        bar->onFinish = [w] {
            // The bar's buttons act only on turns begun from the bar; a turn held with the key is
            // left alone.
            if (auto s = w.lock(); s && s->handsFree) s->keyUp();
        };
        bar->onCancel = [w] {
            if (auto s = w.lock(); s && s->handsFree) s->cancelHold();
        };
        bar->onHistory = [this, w] {
            if (w.lock() && onShowHistory) onShowHistory();
        };
        bar->onMeeting = [this, w] {
            if (w.lock() && onToggleMeeting) onToggleMeeting();
        };
    }
}

DictationController::~DictationController() {
    // A job that has locked Impl can outlive this object; with no owner it skips the history
    // callback and the meeting audio.
    impl_->owner = nullptr;
    impl_->polling = false;
    impl_->loadStop.request_stop();
    if (impl_->cleaning) impl_->cleaning->request_stop();
    impl_->dropHotkey();
    // The bar is not owned here and may live on, while two of these callbacks capture `this`.
    if (auto* bar = impl_->parts.bar) bar->onDictate = bar->onFinish = bar->onCancel = bar->onHistory = bar->onMeeting = nullptr;
}

void DictationController::reloadSettings(const Settings& settings) { impl_->reloadSettings(settings); }
void DictationController::loadRecognizer() { impl_->loadRecognizer(); }
void DictationController::settle() { impl_->settle(); }
void DictationController::setKeyPaused(bool paused) { impl_->setKeyPaused(paused); }
void DictationController::retry(const DictationRecord& record, std::function<void(RetryOutcome)> done) {
    impl_->retry(record, std::move(done));
}
void DictationController::finishForTermination() { impl_->finishForTermination(); }
const DictationController::Status& DictationController::status() const { return impl_->status; }
const DictationController::Settings& DictationController::settings() const { return impl_->settings; }
const std::optional<std::string>& DictationController::lastPhrase() const { return impl_->lastPhrase; }
void DictationController::route(DictationKeyTracker::Action action) { impl_->route(action); }

DictationController::Schedule DictationController::mainThreadSchedule() {
    return [](std::chrono::milliseconds delay, std::function<void()> job) {
        // Goes through the main queue first, so this may be called from any thread; the delay is
        // counted from when that job runs.
        platform::MainQueue::post([delay, job = std::move(job)]() mutable {
            // With the application object as context, Qt drops the job if that object is gone
            // before the delay ends.
            QTimer::singleShot(delay, QCoreApplication::instance(), std::move(job));
        });
    };
}

std::function<void(std::function<void()>)> DictationController::mainThreadPost() {
    return [](std::function<void()> job) { platform::MainQueue::post(std::move(job)); };
}

}  // namespace scribwell
