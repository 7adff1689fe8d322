// The automatic-recording controller's rules, driven tick by tick with a
// clock, microphone answers and a calendar that the test controls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "scribwell/core/AutoRecord/AutoRecordController.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

using namespace scribwell;
using namespace std::chrono_literals;

namespace {

using Time = AutoRecordController::Time;
using Kind = AutoRecordController::Phase::Kind;

// Stands in for a running recording. The tests set its fields directly between ticks; an empty
// sound time means that nothing was heard on that side since the start.
struct FakeSession : AutoRecordedSession {
    Time started;
    RecordingTrigger trig;
    std::optional<Time> micSound, systemSound;
    bool measurable = true;
    Time startedAt() const override { return started; }
    RecordingTrigger trigger() const override { return trig; }
    std::optional<Time> micLastSoundAt() const override { return micSound; }
    std::optional<Time> systemLastSoundAt() const override { return systemSound; }
    bool levelsMeasurable() const override { return measurable; }
};

struct FakeCalendar : MeetingCalendar {
    std::vector<CalendarMeeting> meetings;
    int queries = 0;
    // Counts the question before answering, so that tests can tell how often the controller
    // looked. A meeting counts from 30 s before its start until `window` seconds after it: one
    // that begins in 10 s gives since = -10 and is returned, one that begins in 40 s is not.
    std::vector<CalendarMeeting> justStarted(Time now, double window) override {
        ++queries;
        std::vector<CalendarMeeting> out;
        for (auto& m : meetings) {
            double since = std::chrono::duration<double>(now - m.start).count();
            if (m.looksLikeCall && since >= -30 && since <= window) out.push_back(m);
        }
        return out;
    }
    // Takes the first meeting in list order whose span, widened by 8 minutes at both ends, holds
    // the moment. It does not weigh one match against another, so a test with several meetings
    // must put the wanted one first.
    std::optional<CalendarMeeting> bestMatch(Time moment) override {
        for (auto& m : meetings)
            if (moment >= m.start - 8min && moment <= m.end + 8min) return m;
        return std::nullopt;
    }
};

// A microphone look that finds a call app. With twoWay false the app holds the microphone but
// plays nothing, which must not count as a call.
MicActivityMonitor::Result call(bool twoWay = true, std::vector<std::string> names = {"Zoom"}) {
    MicActivityMonitor::Result r;
    r.active = true;
    r.names = names;
    r.families = {"zoom"};
    r.allHolders = names;
    r.twoWay = twoWay;
    return r;
}

// Holds everything the controller can ask for or cause. Its callbacks capture the fixture and read
// these fields when they are called, so a test changes `mic`, `settings` or `permission` and the
// next tick sees the new value. What the controller does is collected in `starts`, `stops`,
// `offers` and `withdrawals`.
class AutoRecordTest : public ::testing::Test {
protected:
    // A fixed moment rather than the present one, since a test below spells out an occurrence key
    // that contains its seconds.
    Time t0 = std::chrono::system_clock::from_time_t(1'800'000'000);
    Time clock = t0;
    Config::AutoRecordSettings settings;
    MicActivityMonitor::Result mic;
    int micLooks = 0;
    bool permission = true;
    // What startRecording reports back. When false, no session is made, but the attempt is still
    // noted in `starts`.
    bool startAnswer = true;
    std::unique_ptr<FakeSession> session;
    std::vector<std::pair<RecordingTrigger, MeetingContext>> starts;
    std::vector<std::string> stops;
    std::vector<Time> offers;
    int withdrawals = 0;
    std::shared_ptr<FakeCalendar> calendar = std::make_shared<FakeCalendar>();
    std::unique_ptr<AutoRecordController> controller;

    void SetUp() override {
        settings.askFirst = false;
        makeController();
    }
    // Gives the test a controller in its first phase, with no memory of earlier ticks. The session
    // and the collected starts, stops and offers stay as they are, so tests that call this in a
    // loop must clear those themselves where it matters.
    void makeController(bool withCalendar = true) {
        controller = std::make_unique<AutoRecordController>(
            settings, withCalendar ? calendar : nullptr, [this] { return permission; },
            [this](const Config::AutoRecordSettings&) {
                ++micLooks;
                return mic;
            },
            [this] { return settings; }, [](bool) { return true; }, [this] { return clock; });
        controller->currentSession = [this]() -> const AutoRecordedSession* { return session.get(); };
        // The attempt is noted before its outcome is decided, so the size of `starts` counts
        // failed attempts as well.
        controller->startRecording = [this](RecordingTrigger trigger, const MeetingContext& context) {
            starts.push_back({trigger, context});
            if (startAnswer) startSession(trigger);
            return startAnswer;
        };
        // Ends the session as part of the call, so that the next tick finds no recording running.
        controller->stopRecording = [this](const std::string& reason) {
            stops.push_back(reason);
            session.reset();
        };
        controller->offerRecording = [this](const MeetingContext&, Time until) { offers.push_back(until); };
        controller->withdrawOffer = [this] { ++withdrawals; };
    }
    // Called by the startRecording callback, and directly by tests that need a session the
    // controller did not start itself. The start time is the test's clock, which therefore has to
    // be set first.
    void startSession(RecordingTrigger trigger) {
        session = std::make_unique<FakeSession>();
        session->started = clock;
        session->trig = trigger;
    }
    // Moves the clock and ticks.
    void at(std::chrono::milliseconds offset) {
        clock = t0 + offset;
        controller->tick();
    }
    const std::string& decision() const { return controller->lastDecision(); }
};

TEST_F(AutoRecordTest, StartsOnceTwoWayAudioLastedTheStartDelay) {
    mic = call();
    at(0ms);
    EXPECT_EQ(decision(), "Zoom on the mic for 0s");
    // The decision shows whole seconds, cut off and not rounded: 2.99 s reads as 2s. The start
    // delay is 3 s and is met at exactly 3000 ms.
    at(2990ms);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(decision(), "Zoom on the mic for 2s");
    at(3000ms);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first, RecordingTrigger::micActivity);
    EXPECT_EQ(starts[0].second.app, "Zoom");
    EXPECT_EQ(starts[0].second.appFamilies, (std::vector<std::string>{"zoom"}));
    EXPECT_EQ(decision(), "started from mic activity (Zoom)");
    EXPECT_EQ(controller->phase().kind, Kind::recording);
    at(4000ms);
    EXPECT_EQ(decision(), "meeting in progress");
}

TEST_F(AutoRecordTest, ExplainsWhyNothingStarts) {
    struct Case {
        MicActivityMonitor::Result mic;
        bool micActivity, calendar, askFirst, permission;
        std::string expected;
    };
    MicActivityMonitor::Result other;
    // Only `allHolders` is filled while `active` stays false: programs have the microphone, but
    // none of them counts as a call app.
    other.allHolders = {"arecord", "obs"};
    std::vector<Case> cases = {
        {call(false), true, false, false, true, "Zoom has the mic but plays nothing — a voice message or dictation, not a call"},
        {other, true, false, false, true, "mic held by arecord, obs — not a call app"},
        {{}, true, false, false, true, "ready"},
        {call(), false, false, false, true, "ready, watching the calendar"},
        {call(), true, false, false, false, "waiting for microphone access"},
    };
    for (const auto& c : cases) {
        settings.micActivity = c.micActivity;
        settings.calendar = c.calendar;
        settings.askFirst = c.askFirst;
        permission = c.permission;
        mic = c.mic;
        // A new controller for each case, since the time a call has lasted and the last decision
        // would otherwise carry over from the case before.
        makeController();
        // Ten seconds are well past the 3 s start delay, so a case that stays without a start does
        // so by its rule and not for lack of time.
        for (int s = 0; s <= 10; ++s) at(std::chrono::seconds(s));
        EXPECT_TRUE(starts.empty() && offers.empty()) << c.expected;
        EXPECT_EQ(decision(), c.expected);
    }
    // With asking on, the offer is made even without the permission.
    settings.askFirst = true;
    settings.micActivity = true;
    mic = call();
    makeController();
    // `permission` is still false from the last case, and `offers` is still empty, so the one
    // offer counted here was made without microphone access.
    for (int s = 0; s <= 3; ++s) at(std::chrono::seconds(s));
    EXPECT_EQ(offers.size(), 1u);
}

TEST_F(AutoRecordTest, FailedStartsBackOffWithDoublingDelays) {
    mic = call();
    startAnswer = false;
    // The wait doubles from 30 s and is held at 600 s, where the next doubling would give 960.
    std::vector<int> expected = {30, 60, 120, 240, 480, 600, 600};
    auto moment = 0s;
    at(moment);
    for (size_t i = 0; i < expected.size(); ++i) {
        moment += 3s;
        at(moment);  // the start attempt (the delay was met by the still-running call)
        ASSERT_EQ(starts.size(), i + 1);
        EXPECT_EQ(decision(), "couldn't start recording — trying again in " + std::to_string(expected[i]) + "s");
        EXPECT_EQ(controller->phase().kind, Kind::backingOff);
        at(moment + 1s);
        EXPECT_EQ(decision(), "couldn't start recording — trying again in " + std::to_string(expected[i] - 1) + "s");
        // Leaves `moment` 3 s before the wait is over, and the next round adds those 3 s back. The
        // first attempt at 3 s waits 30 s until 33 s: 3 + 30 - 3 = 30, and the second attempt
        // comes at 30 + 3 = 33.
        moment += std::chrono::seconds(expected[i]) - 3s;
    }
    // A success resets the count: the next failure waits 30 s again.
    startAnswer = true;
    moment += 3s;
    at(moment);
    ASSERT_TRUE(session);
    EXPECT_EQ(controller->startFailures(), 0);
    // A recording that started but came to nothing counts as a failed start too. This is the first
    // failure since the success, hence 30 s and not another 600.
    controller->recordingFellThrough(clock);
    EXPECT_EQ(decision(), "couldn't start recording — trying again in 30s");
    // Outside the phase `recording`, a fell-through changes nothing.
    controller->recordingFellThrough(clock);
    EXPECT_EQ(controller->startFailures(), 1);
}

TEST_F(AutoRecordTest, OffersAndHandlesTheAnswers) {
    settings.askFirst = true;
    mic = call();
    makeController();
    controller->acceptOffer();  // nothing open: nothing happens
    controller->declineOffer();
    EXPECT_TRUE(starts.empty());
    at(0s);
    at(3s);
    ASSERT_EQ(offers.size(), 1u);
    // The offer opened at 3 s and stays open for 20 s, so an answer is awaited until 23 s.
    EXPECT_EQ(offers[0], t0 + 23s);
    EXPECT_EQ(decision(), "offering to record");
    at(13s);
    EXPECT_EQ(decision(), "offering to record — 10s left");

    // Unanswered: stands down as if declined, withdrawing the offer itself.
    at(23s);
    EXPECT_EQ(withdrawals, 1);
    EXPECT_EQ(controller->phase(), AutoRecordController::Phase::standingDown({AutoRecordController::StandDown::Kind::declined, {}}));
    EXPECT_EQ(decision(), "not recording this call — start it by hand if you want it");

    // The call ends (released only when idle is longer than the stop delay;
    // while standing down, a look that saw the call is reused for 5 s).
    mic = {};
    at(24s);
    // The four looks were made at 0, 3, 13 and 23 s. The controller therefore still believes in
    // the call at 24 s, and the time without one begins at 29 s.
    EXPECT_EQ(micLooks, 4);  // the look at 23 s is reused
    at(29s);  // fresh look: free from now on
    at(44s);  // idle exactly 15 s: still standing down
    EXPECT_EQ(controller->phase().kind, Kind::standingDown);
    at(45s);
    EXPECT_EQ(controller->phase().kind, Kind::watching);
    mic = call();
    at(46s);
    at(49s);
    ASSERT_EQ(offers.size(), 2u);
    // Accepting starts the recording within the call itself, without waiting for a tick.
    controller->acceptOffer();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(decision(), "recording — the offer was accepted");
    EXPECT_EQ(withdrawals, 1);  // the panel closes itself on an answer
}

TEST_F(AutoRecordTest, MicOfferIsWithdrawnWhenTheCallEnds) {
    settings.askFirst = true;
    settings.stopDelay = 5;
    mic = call();
    makeController();
    at(0s);
    at(3s);
    ASSERT_EQ(offers.size(), 1u);
    mic = {};
    // The microphone is seen free at 4 s, so with a stop delay of 5 s the idle time is 5 s at the
    // tick of 9 s and 6 s at the tick of 10 s. Only the second is longer than the delay.
    at(4s);
    at(9s);
    EXPECT_EQ(controller->phase().kind, Kind::offering);  // idle 5 s is not longer than 5 s
    at(10s);
    EXPECT_EQ(controller->phase().kind, Kind::watching);
    EXPECT_EQ(withdrawals, 1);
    EXPECT_EQ(decision(), "ready");
}

// Each case describes the state at one moment, `now`, by how long ago things happened. The loop
// builds a session to match, ticks the controller up to that moment and compares the last decision
// and the reason for stopping, if there is one.
TEST_F(AutoRecordTest, StopRules) {
    struct Case {
        const char* name;
        RecordingTrigger trigger;
        double elapsed;                   // since the session started
        std::optional<double> micQuiet;   // seconds since last sound (none: never)
        std::optional<double> systemQuiet;
        bool micActive;
        double idle;                      // microphone free for
        std::optional<double> eventEndAgo;
        bool measurable;
        bool takenDuring;                 // the call app held the mic on an earlier tick
        std::string decision;
        std::optional<std::string> stop;
    };
    // Most cases sit next to a limit. Silence of 601 s is past the 600 s allowed, and counts from
    // the start when nothing was ever heard. After a calendar event ends, 61 s without system
    // sound stop the recording and 60 s do not. An unjoined calendar meeting is kept at 599 s and
    // dropped at 601 s. The seconds in "quiet for" are the shorter of idle time and system quiet:
    // 100 and 10 give 10.
    std::vector<Case> cases = {
        {"manual", RecordingTrigger::manual, 4000, 4000, 4000, false, 100, std::nullopt, true, false, "manual recording in progress", std::nullopt},
        {"silence", RecordingTrigger::micActivity, 700, 601, 650, true, 0, std::nullopt, true, true, "stopped after 10 min of silence", "silence"},
        {"silence not measurable", RecordingTrigger::micActivity, 700, 601, 650, true, 0, std::nullopt, false, true, "meeting in progress", std::nullopt},
        {"silence never heard", RecordingTrigger::micActivity, 601, std::nullopt, std::nullopt, false, 0, std::nullopt, true, true,
         "stopped after 10 min of silence", "silence"},
        {"event ended", RecordingTrigger::micActivity, 300, 1, 61, false, 2, 121, true, true, "stopped — calendar event ended", "calendar-event-ended"},
        {"event ended, system loud", RecordingTrigger::micActivity, 300, 1, 60, false, 2, 121, true, true, "quiet for 2s", std::nullopt},
        {"join wait", RecordingTrigger::calendar, 599, 1, 100, false, 100, std::nullopt, true, false, "waiting for the call to be joined", std::nullopt},
        {"nobody joined", RecordingTrigger::calendar, 601, 1, 100, false, 100, std::nullopt, true, false, "stopped — the call ended", "call-ended"},
        {"calendar call ended", RecordingTrigger::calendar, 300, 1, 100, false, 16, std::nullopt, true, true, "stopped — the call ended", "call-ended"},
        {"idle equal to delay", RecordingTrigger::micActivity, 300, 1, 100, false, 15, std::nullopt, true, true, "quiet for 15s", std::nullopt},
        {"system still playing", RecordingTrigger::micActivity, 300, 1, 10, false, 100, std::nullopt, true, true, "quiet for 10s", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stops.clear();
        makeController();
        // Casts to the clock's own duration, because a time point moved by a floating-point
        // duration does not convert back to Time by itself.
        auto secs = [](double s) { return std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(s)); };
        Time now = t0 + 10000s;
        clock = now - secs(c.elapsed);
        startSession(c.trigger);
        session->measurable = c.measurable;
        if (c.micQuiet) session->micSound = now - secs(*c.micQuiet);
        if (c.systemQuiet) session->systemSound = now - secs(*c.systemQuiet);
        if (c.eventEndAgo) {
            // The running recording belongs to a meeting that ended.
            CalendarMeeting m{"id", "Plan", now - 3600s, now - secs(*c.eventEndAgo), {}, std::nullopt, true};
            settings.askFirst = true;
            mic = call();
            // Drops the session made above, so that the one tested is the one the accepted offer
            // creates.
            session.reset();
            calendar->meetings = {m};
            makeController();
            // The call has to last the 3 s start delay before an offer opens. Beginning 3 s early
            // lets the second tick make the offer exactly `elapsed` before `now`, and accepting it
            // there gives the session the start time the case asks for.
            clock = now - secs(c.elapsed) - 3s;
            controller->tick();
            clock = now - secs(c.elapsed);
            controller->tick();
            controller->acceptOffer();
            ASSERT_TRUE(session);
            // Accepting made a new FakeSession, so the sound times set on the earlier one have to
            // be set again.
            session->measurable = c.measurable;
            if (c.micQuiet) session->micSound = now - secs(*c.micQuiet);
            if (c.systemQuiet) session->systemSound = now - secs(*c.systemQuiet);
            calendar->meetings.clear();
            settings.askFirst = false;
        }
        // Ticks 6 s apart, so that each one looks at the microphone afresh.
        std::string decided;
        auto tickAt = [&](Time moment) {
            // Once a stop has happened the remaining ticks are skipped, as they would replace the
            // decision about the stop with one about standing down.
            if (!stops.empty()) return;
            clock = moment;
            controller->tick();
            decided = decision();
        };
        // The first tick decides whether the call app was ever seen on the microphone, which
        // separates a call that ended from one nobody joined. The second sets where the idle time
        // begins. For an idle time of 16 s the ticks come 22, 16 and 0 s before `now`.
        mic = c.takenDuring ? call() : MicActivityMonitor::Result{};
        tickAt(now - secs(c.idle) - 6s);
        mic = c.micActive ? call() : MicActivityMonitor::Result{};
        tickAt(now - secs(c.idle));
        tickAt(now);
        EXPECT_EQ(decided, c.decision);
        if (c.stop) {
            ASSERT_EQ(stops.size(), 1u);
            EXPECT_EQ(stops[0], *c.stop);
        } else {
            EXPECT_TRUE(stops.empty());
        }
        // Cases that do not stop leave their session running, and the next one must not inherit
        // it.
        session.reset();
    }
}

// The limit on length is checked before the switch and before the kind of recording matter:
// neither being off nor a manual start exempts a session from it.
TEST_F(AutoRecordTest, DurationCeilingStopsEvenManualRecordingsWhileOff) {
    settings.enabled = false;
    makeController();
    startSession(RecordingTrigger::manual);
    mic = call();
    at(0s);
    EXPECT_EQ(decision(), "auto-record off");
    at(18000s);
    EXPECT_TRUE(stops.empty());  // exactly at the ceiling: not over it
    at(18001s);
    ASSERT_EQ(stops, std::vector<std::string>{"max-duration"});
    EXPECT_EQ(controller->phase(),
              AutoRecordController::Phase::standingDown({AutoRecordController::StandDown::Kind::backstop, "max-duration"}));

    settings.enabled = true;
    // The call is still on the microphone. Without the stand-down, switching on would let the same
    // call be recorded again right after the limit ended it.
    at(18002s);
    EXPECT_EQ(decision(), "stopped by a safety limit — waiting for the call app to let go of the mic");
    EXPECT_TRUE(starts.empty());
}

TEST_F(AutoRecordTest, SwitchingOffWithdrawsOffersButLeavesRecordingsAlone) {
    settings.askFirst = true;
    mic = call();
    makeController();
    at(0s);
    at(3s);
    ASSERT_EQ(offers.size(), 1u);
    settings.enabled = false;
    at(4s);
    EXPECT_EQ(withdrawals, 1);
    EXPECT_EQ(controller->phase().kind, Kind::watching);
    EXPECT_EQ(decision(), "auto-record off");

    settings.enabled = true;
    at(5s);
    // The session appears without the controller having started it. The tick that follows takes it
    // over and moves to the phase `recording`, which switching off then leaves alone.
    startSession(RecordingTrigger::micActivity);
    at(6s);
    EXPECT_EQ(controller->phase().kind, Kind::recording);
    settings.enabled = false;
    at(7s);
    EXPECT_EQ(controller->phase().kind, Kind::recording);
    EXPECT_FALSE(controller->enabled());
}

TEST_F(AutoRecordTest, ManualStopStandsDownUntilTheCallLetsGo) {
    mic = call();
    at(0s);
    at(3s);
    ASSERT_TRUE(session);
    // The controller is told of the stop while the session still exists, and the session goes
    // afterwards.
    controller->noteManualStop();
    session.reset();
    at(4s);
    EXPECT_EQ(decision(), "paused after a manual stop until the call ends");
    // The call has by now lasted far longer than the start delay, so only the stand-down keeps a
    // second recording from starting.
    at(60s);
    EXPECT_EQ(starts.size(), 1u);
    mic = {};
    // The look at 60 s is too old to be reused, so the microphone is seen free from 66 s on: 15 s
    // at 81 s, which is not enough, and 16 s at 82 s.
    at(66s);
    at(81s);
    EXPECT_EQ(controller->phase().kind, Kind::standingDown);
    at(82s);  // free for 16 s, longer than the stop delay
    EXPECT_EQ(controller->phase().kind, Kind::watching);
    EXPECT_EQ(decision(), "ready");
}

TEST_F(AutoRecordTest, CalendarMeetingsAreOfferedOnceAndCheckedEvery25Seconds) {
    settings.askFirst = true;
    settings.calendar = true;
    settings.micActivity = false;
    makeController();
    CalendarMeeting m{"ev", "Planning", t0 + 10s, t0 + 1800s, {"a", "b"}, std::nullopt, true};
    calendar->meetings = {m};
    at(0s);
    ASSERT_EQ(offers.size(), 1u);  // begins within 30 s
    EXPECT_EQ(controller->pendingOffer()->trigger, RecordingTrigger::calendar);
    EXPECT_EQ(controller->pendingOffer()->eventEnd, m.end);
    // The key joins the event's id and its start in seconds: 1800000000 + 10. It is stored when
    // the offer is made, so the answer does not decide whether the meeting is offered again.
    EXPECT_TRUE(controller->handledOccurrences().count("ev@1800000010"));
    controller->declineOffer();
    int queries = calendar->queries;
    at(10s);
    EXPECT_EQ(calendar->queries, queries);  // standing down: the rules end before the calendar
    // The decline stands down until the microphone is released.
    at(20s);
    at(30s);
    EXPECT_EQ(controller->phase().kind, Kind::watching);
    at(50s);
    EXPECT_EQ(offers.size(), 1u);  // handled: never offered again
    EXPECT_EQ(decision(), "ready, watching the calendar");
    int before = calendar->queries;  // the last look was at 30 s
    // 54 s is 24 s after the last look and 55 s is 25 s after it, which is when the calendar is
    // asked again.
    at(54s);
    EXPECT_EQ(calendar->queries, before);
    at(55s);
    EXPECT_EQ(calendar->queries, before + 1);
}

TEST_F(AutoRecordTest, CalendarStartWithoutAskingRecordsTheMeeting) {
    settings.calendar = true;
    mic = call();
    makeController();
    CalendarMeeting m{"ev", "Design review", t0 - 100s, t0 + 1800s, {"a", "b"}, "https://example.test/j", true};
    calendar->meetings = {m};
    // One tick is enough: a calendar start does not wait for the 3 s that a call on the microphone
    // has to last. The title comes from the meeting and the app name from the microphone look.
    at(0s);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first, RecordingTrigger::calendar);
    EXPECT_EQ(starts[0].second.title, "Design review");
    EXPECT_EQ(starts[0].second.app, "Zoom");
    EXPECT_EQ(decision(), "started from calendar: Design review");
    EXPECT_EQ(controller->currentEventEnd(), m.end);
}

TEST_F(AutoRecordTest, OccurrencesAreKeyedByWholeSecondAndKeptForADay) {
    CalendarMeeting a{"ev", "x", std::chrono::system_clock::from_time_t(1000) + 900ms, {}, {}, std::nullopt, false};
    CalendarMeeting b = a;
    b.start = std::chrono::system_clock::from_time_t(1000);
    // The fraction is dropped, so 1000.9 s and 1000 s name the same occurrence and a start read
    // with a different fraction is not taken for a new one.
    EXPECT_EQ(AutoRecordController::occurrenceKey(a), "ev@1000");
    EXPECT_EQ(AutoRecordController::occurrenceKey(a), AutoRecordController::occurrenceKey(b));

    CalendarMeeting yesterday{"daily", "x", t0 - 86400s + 1s, {}, {}, std::nullopt, true};
    clock = t0;
    controller->markHandled(yesterday);
    EXPECT_EQ(controller->handledOccurrences().size(), 1u);
    // The first entry began 86399 s before t0 and was still within the day when it was marked. Two
    // seconds later it is 86401 s old, so marking today's occurrence removes it and the count
    // stays at 1.
    clock = t0 + 2s;
    CalendarMeeting today = yesterday;
    today.start = t0;
    controller->markHandled(today);
    EXPECT_EQ(controller->handledOccurrences().size(), 1u);
    EXPECT_TRUE(controller->handledOccurrences().count(AutoRecordController::occurrenceKey(today)));
}

TEST_F(AutoRecordTest, ReusesARecentMicrophoneLookOnlyWhenLittleCanChange) {
    startSession(RecordingTrigger::manual);
    at(0s);
    at(1s);
    // With a recording running, a look is reused while it is less than 5 s old: the one from 0 s
    // serves the ticks at 1 s and 4 s, and 5 s needs a new one.
    at(4s);
    EXPECT_EQ(micLooks, 1);
    at(5s);
    EXPECT_EQ(micLooks, 2);
    session.reset();
    at(6s);
    at(7s);
    EXPECT_EQ(micLooks, 4);  // watching: a fresh look on every tick
}

TEST_F(AutoRecordTest, SleepAndManualStartWithdrawTheOffer) {
    settings.askFirst = true;
    mic = call();
    makeController();
    at(0s);
    at(3s);
    // Sleep withdraws the offer at once, without a tick. The call then has to last the start delay
    // anew, from 4 s to 7 s, before the second offer.
    controller->noteSystemSleep();
    EXPECT_EQ(controller->phase().kind, Kind::watching);
    EXPECT_EQ(withdrawals, 1);
    at(4s);
    at(7s);
    ASSERT_EQ(offers.size(), 2u);
    controller->noteManualStart();
    EXPECT_EQ(withdrawals, 2);
    EXPECT_EQ(controller->phase().kind, Kind::watching);
}

TEST_F(AutoRecordTest, DecisionsFollowTheInterfaceLanguage) {
    interface_language::Scope russian(InterfaceLanguage::russian);
    // The first decision exists before any tick, so the controller is made again inside the scope
    // to have that text in Russian as well.
    makeController();
    EXPECT_EQ(decision(), "готова");
    mic = call();
    at(0s);
    at(3s);
    EXPECT_EQ(decision(), "начала по микрофону (Zoom)");
}

}  // namespace

namespace {

TEST_F(AutoRecordTest, StartTicksAtOnceAndThenEverySecondOnTheMainLoop) {
    // QCoreApplication keeps a reference to argc and uses argv as long as it lives, so both are
    // locals declared before it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    controller->start();
    EXPECT_EQ(micLooks, 1);
    // The timer keeps to the clock's whole seconds: its first tick comes
    // on the first one a second or more from now, the next a second later.
    QTimer::singleShot(2100, &app, [&] { app.quit(); });
    app.exec();
    // In the phase `watching` every tick takes a fresh look, so looks count ticks here. One came
    // from start(); within 2.1 s the timer adds one for certain and a second if the whole second
    // falls early enough.
    EXPECT_GE(micLooks, 2);
    EXPECT_LE(micLooks, 3);
    const int looks = micLooks;
    controller->start();  // replaces the timer and ticks again
    EXPECT_EQ(micLooks, looks + 1);
    controller.reset();   // a timer left behind finds no controller
    QTimer::singleShot(1200, &app, [&] { app.quit(); });
    app.exec();
    EXPECT_EQ(micLooks, looks + 1);
}

}  // namespace
