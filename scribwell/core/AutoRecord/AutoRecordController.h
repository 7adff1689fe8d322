#pragma once
// Starts and stops recordings by itself. Once a second it looks at whether a
// call application holds the microphone (and plays sound, which tells a call
// from a voice message), and, when asked to, at calendar meetings that look
// like calls and have just begun; it offers, starts, stops or waits, and says
// why in `lastDecision`.
//
// It owns no recording and no window: its owner gives it callbacks for the
// running session, starting and stopping, and the record offer, and tells it
// about manual starts and stops, sleep and recordings that failed. Everything
// runs on the main thread.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "scribwell/core/AutoRecord/MeetingCalendar.h"
#include "scribwell/core/Capture/MicActivityMonitor.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Recording/AutoRecordedSession.h"
#include "scribwell/core/Recording/MeetingContext.h"

class QTimer;

namespace scribwell {

class AutoRecordController {
public:
    using Clock = std::chrono::system_clock;
    using Time = Clock::time_point;
    using Settings = Config::AutoRecordSettings;
    using MicResult = MicActivityMonitor::Result;

    struct StandDown {
        enum class Kind { backstop, manualStop, declined };
        Kind kind = Kind::declined;
        std::string reason;  // backstop: the stop reason
        bool operator==(const StandDown&) const = default;
    };

    struct Phase {
        enum class Kind { standingDown, offering, backingOff, watching, recording };
        Kind kind = Kind::watching;
        StandDown standDown;  // standingDown
        Time until{};         // offering, backingOff
        static Phase watching() { return {}; }
        static Phase recording() { return {Kind::recording, {}, {}}; }
        static Phase offering(Time until) { return {Kind::offering, {}, until}; }
        static Phase backingOff(Time until) { return {Kind::backingOff, {}, until}; }
        static Phase standingDown(StandDown why) { return {Kind::standingDown, std::move(why), {}}; }
        bool operator==(const Phase&) const = default;
    };

    struct Offer {
        RecordingTrigger trigger = RecordingTrigger::micActivity;
        MeetingContext context;
        std::optional<Time> eventEnd;
    };

    static const std::set<std::string>& backstopReasons();

    // Set by the owner; an absent callback is skipped (an absent start fails).
    std::function<const AutoRecordedSession*()> currentSession;
    std::function<bool(RecordingTrigger, const MeetingContext&)> startRecording;
    std::function<void(const std::string& reason)> stopRecording;
    std::function<void(const MeetingContext&, Time until)> offerRecording;
    std::function<void()> withdrawOffer;

    // The fixed callbacks; `saveEnabled` is the owner's switch.
    const std::function<Settings()> loadSettings;
    const std::function<bool(bool)> saveEnabled;
    const std::function<bool()> canStartRecording;
    const std::function<MicResult(const Settings&)> checkMic;
    const std::function<Time()> now;

    AutoRecordController(const Settings& settings, std::shared_ptr<MeetingCalendar> calendar, std::function<bool()> canStartRecording,
                         std::function<MicResult(const Settings&)> checkMic,
                         std::function<Settings()> loadSettings = [] { return Config::autoRecord(); },
                         std::function<bool(bool)> saveEnabled = writeEnabled,
                         std::function<Time()> now = [] { return Clock::now(); });
    ~AutoRecordController();
    AutoRecordController(const AutoRecordController&) = delete;
    AutoRecordController& operator=(const AutoRecordController&) = delete;

    // (Re)starts the one-second timer and ticks at once.
    void start();
    void tick();
    void acceptOffer();
    void declineOffer();
    void noteManualStart();
    void noteManualStop();
    void noteSystemSleep();
    void recordingFellThrough(Time at);
    void refreshEnabled();

    bool enabled() const { return enabled_; }
    const std::string& lastDecision() const { return lastDecision_; }
    const Phase& phase() const { return phase_; }
    const std::optional<Offer>& pendingOffer() const { return pendingOffer_; }
    std::optional<Time> currentEventEnd() const { return currentEventEnd_; }
    int64_t startFailures() const { return startFailures_; }
    const std::map<std::string, Time>& handledOccurrences() const { return handledOccurrences_; }

    // Stores the switch: on removes the key (its default), off stores false.
    static bool writeEnabled(bool on);
    static std::string occurrenceKey(const CalendarMeeting& meeting);
    void markHandled(const CalendarMeeting& meeting);

private:
    void apply(bool enabled);
    MicResult micHolders(const Settings& settings, Time now);
    void observe(const AutoRecordedSession& session, bool micActive);
    void offer(Offer offer, Time now);
    void cancelOffer();
    bool attemptStart(RecordingTrigger trigger, const MeetingContext& context, Time now);
    void backOff(Time now);
    void stop(const std::string& reason);
    void evaluateStart(const Settings& settings, Time now, const MicResult& mic);
    void evaluateStop(const AutoRecordedSession& session, const Settings& settings, Time now, bool micActive);
    const AutoRecordedSession* session() const { return currentSession ? currentSession() : nullptr; }
    void decide(const std::string& english, const std::string& russian);

    std::string lastDecision_;
    bool enabled_;
    std::optional<Offer> pendingOffer_;
    Phase phase_;
    std::shared_ptr<MeetingCalendar> calendar_;
    std::unique_ptr<QTimer> timer_;
    std::optional<Time> micActiveSince_, callSince_, micIdleSince_;
    std::map<std::string, Time> handledOccurrences_;
    std::optional<Time> lastCalendarCheck_;  // absent: the distant past
    std::optional<Time> currentEventEnd_;
    int64_t startFailures_ = 0;
    // The identity of the observed session: its address and its start.
    std::optional<std::pair<const void*, Time>> observedSession_;
    bool micTakenDuringSession_ = false;
    std::optional<std::pair<Time, MicResult>> lastMic_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scribwell
