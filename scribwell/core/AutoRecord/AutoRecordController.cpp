#include "scribwell/core/AutoRecord/AutoRecordController.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/mainloop/MainQueue.h"
#include "platform/mainloop/WholeSeconds.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextJoin.h"

namespace scribwell {
namespace {

constexpr double offerLifetime = 20;
constexpr double micLookReuse = 5;
constexpr double calendarCheckInterval = 25;
constexpr double meetingStartWindow = 180;
constexpr double eventEndGrace = 120;
constexpr double eventEndSystemQuiet = 60;
constexpr double joinWait = 600;
constexpr double handledKeepFor = 86400;

double seconds(AutoRecordController::Clock::duration d) { return std::chrono::duration<double>(d).count(); }
AutoRecordController::Clock::duration span(double s) {
    return std::chrono::duration_cast<AutoRecordController::Clock::duration>(std::chrono::duration<double>(s));
}
// A whole number of seconds, fraction dropped.
std::string whole(double value) { return std::to_string(static_cast<int64_t>(std::trunc(value))); }

std::optional<std::string> firstOf(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    return names.front();
}

}  // namespace

const std::set<std::string>& AutoRecordController::backstopReasons() {
    static const std::set<std::string> reasons = {"max-duration", "silence"};
    return reasons;
}

AutoRecordController::AutoRecordController(const Settings& settings, std::shared_ptr<MeetingCalendar> calendar,
                                           std::function<bool()> canStart, std::function<MicResult(const Settings&)> check,
                                           std::function<Settings()> load, std::function<bool(bool)> save, std::function<Time()> clock)
    : loadSettings(std::move(load)),
      saveEnabled(std::move(save)),
      canStartRecording(std::move(canStart)),
      checkMic(std::move(check)),
      now(std::move(clock)),
      enabled_(settings.enabled),
      calendar_(std::move(calendar)) {
    decide("ready", "готова");
}

AutoRecordController::~AutoRecordController() {
    *alive_ = false;
    if (timer_) timer_->stop();
}

void AutoRecordController::decide(const std::string& english, const std::string& russian) { lastDecision_ = localised(english, russian); }

void AutoRecordController::start() {
    if (timer_) {
        timer_->stop();
        timer_.reset();
    }
    if (QCoreApplication::instance()) {
        timer_ = std::make_unique<QTimer>();
        std::weak_ptr<bool> alive = alive_;
        QObject::connect(timer_.get(), &QTimer::timeout, [this, alive] {
            assert(platform::MainQueue::isMainThread());
            auto token = alive.lock();
            if (token && *token) tick();
        });
        // On the whole seconds, with the window thread's other timers.
        platform::startOnWholeSeconds(*timer_, std::chrono::seconds(1));
    }
    tick();
}

void AutoRecordController::refreshEnabled() { apply(loadSettings().enabled); }

bool AutoRecordController::writeEnabled(bool on) {
    return Config::update(std::vector<std::string>{"auto_record", "enabled"}, on ? std::nullopt : std::optional<nlohmann::json>(false));
}

void AutoRecordController::apply(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    micActiveSince_.reset();
    callSince_.reset();
    startFailures_ = 0;
    if (!value) {
        cancelOffer();
        if (phase_.kind != Phase::Kind::recording) phase_ = Phase::watching();
        decide("auto-record off", "автозапись выключена");
    }
}

void AutoRecordController::tick() {
    Settings settings = loadSettings();
    apply(settings.enabled);
    Time at = now();

    if (auto* running = session(); running && seconds(at - running->startedAt()) > settings.maxDuration) {
        decide("stopped at the duration ceiling", "остановила на пределе длительности");
        stop("max-duration");
        return;
    }
    if (!enabled_) {
        decide("auto-record off", "автозапись выключена");
        return;
    }

    MicResult mic = micHolders(settings, at);
    if (!mic.active) {
        micActiveSince_.reset();
        callSince_.reset();
        if (!micIdleSince_) micIdleSince_ = at;
    } else {
        if (!micActiveSince_) micActiveSince_ = at;
        micIdleSince_.reset();
        if (mic.twoWay) {
            if (!callSince_) callSince_ = at;
        } else {
            callSince_.reset();
        }
    }

    if (auto* running = session()) {
        cancelOffer();
        observe(*running, mic.active);
        evaluateStop(*running, settings, at, mic.active);
        return;
    }
    if (phase_.kind == Phase::Kind::recording) phase_ = Phase::watching();
    observedSession_.reset();
    evaluateStart(settings, at, mic);
}

AutoRecordController::MicResult AutoRecordController::micHolders(const Settings& settings, Time at) {
    auto* running = session();
    bool lastActive = lastMic_ && lastMic_->second.active;
    bool reusable = (running && running->trigger() == RecordingTrigger::manual) || (running && lastActive) ||
                    (!running && phase_.kind == Phase::Kind::standingDown && lastActive);
    if (reusable && lastMic_) {
        double age = seconds(at - lastMic_->first);
        if (age > 0 && age < micLookReuse) return lastMic_->second;
    }
    MicResult fresh = checkMic ? checkMic(settings) : MicResult{};
    lastMic_ = std::make_pair(at, fresh);
    return fresh;
}

void AutoRecordController::observe(const AutoRecordedSession& running, bool micActive) {
    auto identity = std::make_pair(static_cast<const void*>(&running), running.startedAt());
    if (!observedSession_ || *observedSession_ != identity) {
        observedSession_ = identity;
        micTakenDuringSession_ = false;
    }
    if (micActive) micTakenDuringSession_ = true;
    phase_ = Phase::recording();
}

void AutoRecordController::offer(Offer o, Time at) {
    Time until = at + span(offerLifetime);
    pendingOffer_ = o;
    phase_ = Phase::offering(until);
    decide("offering to record", "предлагаю записать");
    if (offerRecording) offerRecording(o.context, until);
}

void AutoRecordController::cancelOffer() {
    if (!pendingOffer_) return;
    pendingOffer_.reset();
    if (withdrawOffer) withdrawOffer();
}

bool AutoRecordController::attemptStart(RecordingTrigger trigger, const MeetingContext& context, Time at) {
    if (startRecording && startRecording(trigger, context)) {
        phase_ = Phase::recording();
        startFailures_ = 0;
        return true;
    }
    backOff(at);
    return false;
}

void AutoRecordController::backOff(Time at) {
    startFailures_ += 1;
    int64_t k = std::min<int64_t>(std::max<int64_t>(startFailures_, 1) - 1, 16);
    double delay = std::min(30.0 * std::pow(2.0, static_cast<double>(k)), 600.0);
    phase_ = Phase::backingOff(at + span(delay));
    decide("couldn't start recording — trying again in " + whole(delay) + "s", "не удалось начать запись — повторю через " + whole(delay) + " с");
}

void AutoRecordController::recordingFellThrough(Time at) {
    if (phase_.kind != Phase::Kind::recording) return;
    backOff(at);
}

void AutoRecordController::stop(const std::string& reason) {
    if (stopRecording) stopRecording(reason);
    observedSession_.reset();
    currentEventEnd_.reset();
    micActiveSince_.reset();
    callSince_.reset();
    if (backstopReasons().count(reason))
        phase_ = Phase::standingDown({StandDown::Kind::backstop, reason});
    else
        phase_ = Phase::watching();
}

void AutoRecordController::acceptOffer() {
    if (phase_.kind != Phase::Kind::offering || !pendingOffer_) return;
    Offer taken = *pendingOffer_;
    pendingOffer_.reset();
    if (attemptStart(taken.trigger, taken.context, now())) {
        currentEventEnd_ = taken.eventEnd;
        decide("recording — the offer was accepted", "записываю — предложение принято");
    }
}

void AutoRecordController::declineOffer() {
    if (phase_.kind != Phase::Kind::offering) return;
    pendingOffer_.reset();
    phase_ = Phase::standingDown({StandDown::Kind::declined, {}});
    micActiveSince_.reset();
    callSince_.reset();
    decide("not recording this call — start it by hand if you want it", "этот звонок не записываю — можно включить вручную");
}

void AutoRecordController::noteManualStart() {
    cancelOffer();
    currentEventEnd_.reset();
    phase_ = Phase::watching();
}

void AutoRecordController::noteManualStop() {
    phase_ = Phase::standingDown({StandDown::Kind::manualStop, {}});
    micActiveSince_.reset();
    callSince_.reset();
    currentEventEnd_.reset();
    if (calendar_)
        if (auto meeting = calendar_->bestMatch(now())) markHandled(*meeting);
}

void AutoRecordController::noteSystemSleep() {
    micActiveSince_.reset();
    callSince_.reset();
    micIdleSince_.reset();
    if (phase_.kind == Phase::Kind::offering) {
        cancelOffer();
        phase_ = Phase::watching();
    }
}

std::string AutoRecordController::occurrenceKey(const CalendarMeeting& meeting) {
    auto secondsSinceEpoch = std::chrono::duration_cast<std::chrono::seconds>(meeting.start.time_since_epoch()).count();
    return meeting.id + "@" + std::to_string(secondsSinceEpoch);
}

void AutoRecordController::markHandled(const CalendarMeeting& meeting) {
    handledOccurrences_[occurrenceKey(meeting)] = meeting.start;
    Time horizon = now() - span(handledKeepFor);
    std::erase_if(handledOccurrences_, [&](const auto& entry) { return !(entry.second > horizon); });
}

// ----- start rules ------------------------------------------------------

void AutoRecordController::evaluateStart(const Settings& settings, Time at, const MicResult& mic) {
    double idle = micIdleSince_ ? seconds(at - *micIdleSince_) : 0;
    bool released = !mic.active && idle > settings.stopDelay;
    if (released) startFailures_ = 0;

    switch (phase_.kind) {
        case Phase::Kind::standingDown:
            if (released) {
                phase_ = Phase::watching();
                break;
            }
            switch (phase_.standDown.kind) {
                case StandDown::Kind::declined:
                    decide("not recording this call — start it by hand if you want it", "этот звонок не записываю — можно включить вручную");
                    break;
                case StandDown::Kind::manualStop:
                    decide("paused after a manual stop until the call ends", "пауза после ручной остановки до конца звонка");
                    break;
                case StandDown::Kind::backstop:
                    decide("stopped by a safety limit — waiting for the call app to let go of the mic",
                           "остановлено ограничителем — жду, пока приложение освободит микрофон");
                    break;
            }
            return;
        case Phase::Kind::backingOff:
            if (at >= phase_.until) {
                phase_ = Phase::watching();
                break;
            }
            decide("couldn't start recording — trying again in " + whole(seconds(phase_.until - at)) + "s",
                   "не удалось начать запись — повторю через " + whole(seconds(phase_.until - at)) + " с");
            return;
        case Phase::Kind::offering:
            if (at < phase_.until) {
                if (released && pendingOffer_ && pendingOffer_->trigger == RecordingTrigger::micActivity) {
                    cancelOffer();
                    phase_ = Phase::watching();
                    decide("ready", "готова");
                    return;
                }
                decide("offering to record — " + whole(seconds(phase_.until - at)) + "s left",
                       "предлагаю записать — осталось " + whole(seconds(phase_.until - at)) + " с");
                return;
            }
            cancelOffer();
            phase_ = Phase::standingDown({StandDown::Kind::declined, {}});
            decide("not recording this call — start it by hand if you want it", "этот звонок не записываю — можно включить вручную");
            return;
        case Phase::Kind::watching:
        case Phase::Kind::recording:
            break;
    }

    if (!settings.askFirst && !(canStartRecording && canStartRecording())) {
        decide("waiting for microphone access", "жду разрешения на микрофон");
        return;
    }

    if (settings.calendar && calendar_ && (!lastCalendarCheck_ || seconds(at - *lastCalendarCheck_) >= calendarCheckInterval)) {
        lastCalendarCheck_ = at;
        for (const auto& meeting : calendar_->justStarted(at, meetingStartWindow)) {
            if (handledOccurrences_.count(occurrenceKey(meeting))) continue;
            MeetingContext context(meeting, firstOf(mic.names), mic.families);
            if (settings.askFirst) {
                markHandled(meeting);
                offer({RecordingTrigger::calendar, context, meeting.end}, at);
                return;
            }
            if (attemptStart(RecordingTrigger::calendar, context, at)) {
                markHandled(meeting);
                currentEventEnd_ = meeting.end;
                decide("started from calendar: " + meeting.title, "начала по календарю: " + meeting.title);
            }
            return;
        }
    }

    if (!settings.micActivity) {
        decide("ready, watching the calendar", "готова, слежу за календарём");
        return;
    }
    if (micActiveSince_ && !callSince_) {
        decide(joined(mic.names, ", ") + " has the mic but plays nothing — a voice message or dictation, not a call",
               joined(mic.names, ", ") + " держит микрофон, но звук не играет — голосовое или диктовка, не звонок");
        return;
    }
    if (callSince_) {
        double held = seconds(at - *callSince_);
        if (held >= settings.startDelay) {
            std::optional<CalendarMeeting> meeting = calendar_ ? calendar_->bestMatch(at) : std::nullopt;
            MeetingContext context(meeting, firstOf(mic.names), mic.families);
            std::optional<Time> eventEnd = meeting ? std::optional<Time>(meeting->end) : std::nullopt;
            if (settings.askFirst) {
                offer({RecordingTrigger::micActivity, context, eventEnd}, at);
                return;
            }
            if (!attemptStart(RecordingTrigger::micActivity, context, at)) return;
            currentEventEnd_ = eventEnd;
            decide("started from mic activity (" + firstOf(mic.names).value_or("call app") + ")",
                   "начала по микрофону (" + firstOf(mic.names).value_or("приложение звонка") + ")");
            return;
        }
        decide(joined(mic.names, ", ") + " on the mic for " + whole(held) + "s", joined(mic.names, ", ") + " держит микрофон " + whole(held) + " с");
        return;
    }
    if (mic.allHolders.empty())
        decide("ready", "готова");
    else
        decide("mic held by " + joined(mic.allHolders, ", ") + " — not a call app",
               "микрофон занят: " + joined(mic.allHolders, ", ") + " — это не приложение для звонков");
}

// ----- stop rules -------------------------------------------------------

void AutoRecordController::evaluateStop(const AutoRecordedSession& running, const Settings& settings, Time at, bool micActive) {
    if (running.trigger() == RecordingTrigger::manual) {
        decide("manual recording in progress", "идёт ручная запись");
        return;
    }
    double elapsed = seconds(at - running.startedAt());
    auto micSound = running.micLastSoundAt();
    auto systemSound = running.systemLastSoundAt();
    double micQuiet = seconds(at - (micSound ? *micSound : running.startedAt()));
    double systemQuiet = seconds(at - (systemSound ? *systemSound : running.startedAt()));

    if (running.levelsMeasurable() && std::min(micQuiet, systemQuiet) > settings.silenceStop) {
        std::string minutes = whole(settings.silenceStop / 60);
        decide("stopped after " + minutes + " min of silence", "остановила после " + minutes + " мин тишины");
        stop("silence");
        return;
    }
    if (currentEventEnd_ && at > *currentEventEnd_ + span(eventEndGrace) && !micActive && systemQuiet > eventEndSystemQuiet) {
        decide("stopped — calendar event ended", "остановила — событие календаря кончилось");
        stop("calendar-event-ended");
        return;
    }
    if (running.trigger() == RecordingTrigger::calendar && !micTakenDuringSession_ && elapsed < joinWait) {
        decide("waiting for the call to be joined", "жду, когда подключатся к звонку");
        return;
    }
    if (micActive) {
        decide("meeting in progress", "идёт встреча");
        return;
    }
    double idle = micIdleSince_ ? seconds(at - *micIdleSince_) : 0;
    if (idle > settings.stopDelay && systemQuiet > settings.stopDelay) {
        decide("stopped — the call ended", "остановила — звонок кончился");
        stop("call-ended");
        return;
    }
    decide("quiet for " + whole(std::min(idle, systemQuiet)) + "s", "тихо уже " + whole(std::min(idle, systemQuiet)) + " с");
}

}  // namespace scribwell
