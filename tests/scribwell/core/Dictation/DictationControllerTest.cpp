#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/env/Environment.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/Dictation/DictationController.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/MemoryClipboard.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

using namespace scribwell;
using namespace std::chrono_literals;
using Action = DictationKeyTracker::Action;
using Kind = DictationController::Status::Kind;

namespace {

// The main thread of the test: jobs posted from any thread, and timers on a
// clock the test moves by hand.
struct Loop {
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    std::chrono::milliseconds now{0};
    std::multimap<std::chrono::milliseconds, std::function<void()>> due;

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(job));
    }
    bool pump() {
        bool ran = false;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (posted.empty()) return ran;
                job = std::move(posted.front());
                posted.pop_front();
            }
            job();
            ran = true;
        }
    }
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        pump();
        while (!due.empty() && due.begin()->first <= until) {
            auto node = due.extract(due.begin());
            now = node.key();
            node.mapped()();
            pump();
        }
        now = until;
    }
    // Pumps until `done` holds (background work reports through `post`).
    template <class Pred>
    bool waitFor(Pred done) {
        return testsupport::waitUntil([&] {
            pump();
            return done();
        });
    }
};

// A recogniser that answers from a script, instantly.
struct ScriptedRecognizer : DictationRecognizer {
    std::string modelName;
    std::atomic<bool> prepared{false};
    std::deque<std::string> answers;  // "!" throws
    std::mutex mutex;
    std::vector<std::string>* events;
    std::function<void(std::function<void(double)>)> whilePreparing;
    std::string name() const override { return modelName; }
    void prepare(std::function<void(double)> progress, std::stop_token) override {
        if (whilePreparing) whilePreparing(progress);
        std::lock_guard lock(mutex);
        events->push_back("prepare " + modelName);
        prepared = true;
    }
    std::string transcribe(const std::vector<float>&, std::stop_token) override {
        std::lock_guard lock(mutex);
        if (!prepared) throw DictationNotReady();
        std::string a = answers.empty() ? "" : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (a == "!") throw std::runtime_error("decoder broke");
        return a;
    }
    void release() override {
        std::lock_guard lock(mutex);
        events->push_back("release " + modelName);
        prepared = false;
    }
};

// A microphone that hands over prepared samples as soon as it starts.
struct ScriptedAudio : DictationAudioSource {
    std::vector<float> samples;
    bool fail = false;
    std::atomic<int>* stops;
    void start(std::shared_ptr<DictationAudioBuffer> buffer) override {
        if (fail) throw std::runtime_error("no device");
        buffer->append(16000, 1, samples.data(), samples.size());
    }
    void stop() override { ++*stops; }
};

struct Tap : DictationKeyTap {
    bool refuse = false;
    bool* running;
    bool start() override { return !refuse && (*running = true); }
    void stop() override { *running = false; }
};

struct RecordingHUD : DictationHUDSurface {
    std::vector<std::string> shown;
    void showListening() override { shown.push_back("listening"); }
    void showTranscribing() override { shown.push_back("transcribing"); }
    void showMessage(const std::string& t) override { shown.push_back("message " + t); }
    void hide() override { shown.push_back("hide"); }
    void flash(const std::string& t, double s) override { shown.push_back("flash " + t + " " + std::to_string(int(s))); }
    void push(float) override {}
    std::string last() const { return shown.empty() ? "" : shown.back(); }
};

struct ControllerFixture : ::testing::Test {
    testsupport::TempHome dir;
    interface_language::Scope english{InterfaceLanguage::english};
    Loop loop;
    RecordingHUD hud;
    testsupport::MemoryClipboard clipboard;
    int pastes = 0;
    bool accessibility = true, microphone = true, secure = false, tapRunning = false, refuseTap = false;
    bool pasteSent = true;  // the paste key goes out
    std::optional<std::string> front = "Editor";
    std::vector<std::string> events;
    std::shared_ptr<ScriptedRecognizer> recognizer;
    std::function<void(std::function<void(double)>)> prepareScript;  // given to the next recogniser made
    std::vector<float> speech = std::vector<float>(16000, 0.3f);
    bool audioFails = false;
    std::atomic<int> audioStops{0};
    std::vector<std::string> asked;  // texts sent to the model
    std::function<std::string(const std::string&)> model;
    int historyChanges = 0;
    PasteInserter inserter{clipboard, [this](auto d, auto j) { loop.due.emplace(loop.now + d, std::move(j)); },
                           [this] { return accessibility; },
                           [this] {
                               ++pastes;
                               return pasteSent;
                           }};
    std::unique_ptr<DictationController> controller;

    void SetUp() override {
        DictationController::Parts p;
        p.hud = &hud;
        p.inserter = &inserter;
        p.history = DictationHistory{dir / "dictation" / "history.jsonl"};
        p.dictionary = DictationDictionary{dir / "dictation" / "dictionary.json"};
        p.makeCleanup = [this](DictationCleanup::Choice) -> std::optional<DictationCleanup::Ask> {
            if (!model) return std::nullopt;
            return DictationCleanup::Ask([this](const std::string&, const std::string& text, std::stop_token stop) {
                {
                    std::lock_guard lock(loop.mutex);
                    asked.push_back(text);
                }
                return model(text);
            });
        };
        p.makeRecognizer = [this](Config::DictationEngine engine) {
            auto r = std::make_shared<ScriptedRecognizer>();
            r->modelName = engine == Config::DictationEngine::gigaam ? "gigaam" : "parakeet";
            r->events = &events;
            r->whilePreparing = prepareScript;
            recognizer = r;
            return r;
        };
        p.microphoneGranted = [this] { return microphone; };
        p.accessibilityGranted = [this] { return accessibility; };
        p.frontmostApp = [this] { return front; };
        p.secureInput = [this] { return secure; };
        p.makeStandaloneAudio = [this] {
            auto a = std::make_shared<ScriptedAudio>();
            a->samples = speech;
            a->fail = audioFails;
            a->stops = &audioStops;
            return a;
        };
        p.makeKeyTap = [this](const DictationKey&, auto) {
            auto t = std::make_unique<Tap>();
            t->refuse = refuseTap;
            t->running = &tapRunning;
            return t;
        };
        p.schedule = [this](std::chrono::milliseconds d, std::function<void()> j) { loop.due.emplace(loop.now + d, std::move(j)); };
        p.post = [this](std::function<void()> j) { loop.post(std::move(j)); };
        controller = std::make_unique<DictationController>(std::move(p));
        controller->onHistoryChanged = [this] { ++historyChanges; };
    }
    void TearDown() override {
        controller.reset();
        loop.pump();
    }

    void enable(DictationController::Settings s = {}) {
        s.enabled = true;
        controller->reloadSettings(s);
        ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind != Kind::loading; }));
    }
    // Runs background reports and the test clock until the HUD shows the
    // turn's outcome (hidden or a flashed message), then lets the restore run.
    void finishTurn() {
        for (int i = 0; i < 1000; ++i) {
            loop.pump();
            loop.advance(50ms);
            const auto l = hud.last();
            if (l == "hide" || l.rfind("flash", 0) == 0) break;
            std::this_thread::sleep_for(5ms);
        }
        loop.advance(1s);
    }
    // Holds the key for `held` (the hold is measured on the real clock), releases it and finishes the turn.
    void dictate(std::chrono::milliseconds held = 300ms) {
        controller->route(Action::start);
        std::this_thread::sleep_for(held);
        controller->route(Action::stop);
        finishTurn();
    }
    std::vector<DictationRecord> entries() { return DictationHistory{dir / "dictation" / "history.jsonl"}.all(); }
};

TEST_F(ControllerFixture, StatusFollowsPermissionsAndTheModel) {
    int changes = 0;
    ObserverToken token(NotificationCenter::defaultCenter(),
                        NotificationCenter::defaultCenter().addObserver(DictationController::statusChanged, [&] { ++changes; }));
    accessibility = microphone = false;
    enable();
    EXPECT_EQ(controller->status().kind, Kind::needsAccessibility);
    EXPECT_FALSE(tapRunning);
    accessibility = true;
    loop.advance(2s);
    // Once the model is there the key is taken, so that a press says why nothing starts.
    ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind == Kind::needsMicrophone; }));
    EXPECT_TRUE(tapRunning);
    microphone = true;
    loop.advance(2s);
    ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind == Kind::ready; }));
    const int before = changes;
    controller->settle();
    EXPECT_EQ(changes, before);  // an equal status posts nothing

    // Only the key changes: the tap is remade, the model stays.
    DictationController::Settings s = controller->settings();
    s.key = *DictationKey::fromRawValue("key:96");
    s.cleanup = DictationCleanup::Choice::ollama;
    controller->reloadSettings(s);
    EXPECT_EQ(controller->status().kind, Kind::ready);
    EXPECT_EQ(events, (std::vector<std::string>{"prepare parakeet"}));

    // The engine changes: the old model is released before the new one prepares.
    s.engine = Config::DictationEngine::gigaam;
    controller->reloadSettings(s);
    EXPECT_EQ(controller->status().kind, Kind::loading);
    ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind == Kind::ready; }));
    EXPECT_EQ(events, (std::vector<std::string>{"prepare parakeet", "release parakeet", "prepare gigaam"}));

    // Withdrawn access removes the tap at the next poll; turning off releases the model.
    accessibility = false;
    loop.advance(2s);
    EXPECT_EQ(controller->status().kind, Kind::needsAccessibility);
    EXPECT_FALSE(tapRunning);
    s.enabled = false;
    controller->reloadSettings(s);
    EXPECT_EQ(controller->status().kind, Kind::off);
    ASSERT_TRUE(loop.waitFor([&] {
        std::lock_guard lock(recognizer->mutex);
        return events.back() == "release gigaam";
    }));
}

TEST_F(ControllerFixture, ProgressShowsWhileLoadingAndFailuresStay) {
    std::promise<void> go;
    auto gate = go.get_future().share();
    prepareScript = [gate](std::function<void(double)> progress) {
        progress(0.42);
        gate.wait();
        throw std::runtime_error("checksum mismatch");
    };
    DictationController::Settings s;
    s.enabled = true;
    controller->reloadSettings(s);
    ASSERT_TRUE(loop.waitFor([&] { return controller->status().fraction.has_value(); }));
    EXPECT_EQ(controller->status(), (DictationController::Status{Kind::loading, 0.42, {}}));
    controller->route(Action::start);
    EXPECT_EQ(hud.last(), "flash Downloading the speech model: 42% 2");
    go.set_value();
    ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind == Kind::failed; }));
    EXPECT_EQ(controller->status().text, "checksum mismatch");
    controller->route(Action::start);
    EXPECT_EQ(hud.last(), "flash The speech model did not load 2");
    // The poll leaves a failure in place; the retry button loads again.
    loop.advance(2s);
    EXPECT_EQ(controller->status().kind, Kind::failed);
    // A download that found no server is said in words, without its address.
    prepareScript = [](std::function<void(double)>) {
        throw platform::NetError(platform::UrlErrorCode::cannotFindHost,
                                 "the request to https://models.example failed: Couldn't resolve host name");
    };
    // The address is the user's to check only when they named a mirror.
    for (const bool mirror : {false, true}) {
        platform::Environment::Scope environment(mirror ? platform::Environment::Map{{"REGISTRY_URL", "http://127.0.0.1:9"}}
                                                        : platform::Environment::Map{});
        controller->loadRecognizer();
        ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind == Kind::failed; }));
        EXPECT_EQ(controller->status().text,
                  mirror ? "The server could not be found. Check the connection or the address."
                         : "The server could not be found: this computer may be offline. Check the connection.");
    }
    prepareScript = nullptr;
    controller->loadRecognizer();
    ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind == Kind::ready; }));
}

// While dictation can't run (its model loading, or failed to load), its key
// stays the desktop's: a key such as Ctrl+V goes on pasting. It is taken once
// the model is ready.
TEST_F(ControllerFixture, TheKeyIsTakenOnlyWhileDictationCanRun) {
    std::promise<void> go;
    auto gate = go.get_future().share();
    prepareScript = [gate](std::function<void(double)>) {
        gate.wait();
        throw std::runtime_error("the model is not on this computer");
    };
    DictationController::Settings s;
    s.enabled = true;
    controller->reloadSettings(s);
    EXPECT_EQ(controller->status().kind, Kind::loading);
    EXPECT_FALSE(tapRunning);
    go.set_value();
    ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind == Kind::failed; }));
    EXPECT_FALSE(tapRunning);
    loop.advance(4s);  // the permission poll leaves it so
    EXPECT_FALSE(tapRunning);
    EXPECT_EQ(controller->status().kind, Kind::failed);

    prepareScript = nullptr;
    controller->loadRecognizer();
    ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind == Kind::ready; }));
    EXPECT_TRUE(tapRunning);
    // Another engine: the key is let go while its model loads.
    s.engine = Config::DictationEngine::gigaam;
    controller->reloadSettings(s);
    EXPECT_FALSE(tapRunning);
    ASSERT_TRUE(loop.waitFor([&] { return controller->status().kind == Kind::ready; }));
    EXPECT_TRUE(tapRunning);
}

TEST_F(ControllerFixture, ATurnPastesTheCorrectedTextAndRecordsIt) {
    DictationDictionary{dir / "dictation" / "dictionary.json"}.add({"open ai", "OpenAI"});
    clipboard.userCopies("earlier");
    enable();
    recognizer->answers = {"  i like open ai  products."};
    dictate();
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(clipboard.text(), "earlier");  // restored after the paste
    EXPECT_EQ(controller->lastPhrase(), "i like OpenAI products. ");
    EXPECT_EQ(hud.shown, (std::vector<std::string>{"listening", "transcribing", "hide"}));
    auto all = entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].text, "i like OpenAI products.");
    EXPECT_EQ(all[0].app, "Editor");
    EXPECT_EQ(all[0].engine, "parakeet");
    EXPECT_TRUE(all[0].pasted);
    EXPECT_GE(all[0].seconds, 0.3);
    EXPECT_FALSE(all[0].raw || all[0].audio);
    EXPECT_EQ(historyChanges, 1);
    EXPECT_GE(audioStops.load(), 1);
}

TEST_F(ControllerFixture, APasteKeyThatCouldNotBeSentIsNotRecordedAsPasted) {
    clipboard.userCopies("earlier");
    enable();
    pasteSent = false;
    recognizer->answers = {"send the report today"};
    dictate();
    // The text stays on the clipboard for the user, who is told so.
    EXPECT_EQ(clipboard.text(), "send the report today");
    EXPECT_EQ(hud.last(), "flash Copied. Press Ctrl+V to paste 3");
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_FALSE(entries()[0].pasted);
}

TEST_F(ControllerFixture, TurnsThatGiveNothing) {
    enable();
    // A tap of the key is no dictation.
    controller->route(Action::start);
    controller->route(Action::stop);
    loop.advance(1s);
    EXPECT_EQ(hud.shown, (std::vector<std::string>{"listening", "hide"}));
    // Silence.
    speech.assign(16000, 0.005f);
    dictate();
    EXPECT_EQ(hud.last(), "flash Nothing heard 2");
    // Only blanks recognised: the audio is kept for a retry.
    speech.assign(16000, 0.3f);
    recognizer->answers = {" \n "};
    dictate();
    EXPECT_EQ(hud.last(), "flash No words in that. You can retry it from the history 5");
    // Recognition throws: kept as well.
    recognizer->answers = {"!"};
    dictate();
    EXPECT_EQ(hud.last(), "flash That did not work. You can retry it from the history 5");
    auto all = entries();
    ASSERT_EQ(all.size(), 2u);
    for (const auto& e : all) {
        EXPECT_TRUE(e.audio);
        EXPECT_EQ(e.text, "");
        EXPECT_FALSE(e.pasted);
    }
    // With a password field focused nothing is kept, and the hint is not offered.
    secure = true;
    recognizer->answers = {"!"};
    dictate();
    EXPECT_EQ(hud.last(), "flash That did not work 2");
    recognizer->answers = {"a secret phrase"};
    dictate();
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(entries().size(), 2u);
    EXPECT_EQ(pastes, 1);
    // A microphone that won't start.
    secure = false;
    audioFails = true;
    controller->route(Action::start);
    ASSERT_TRUE(loop.waitFor([&] { return hud.last() == "flash The microphone did not start 2"; }));
    // No microphone access.
    microphone = false;
    controller->route(Action::start);
    EXPECT_EQ(hud.last(), "flash No access to the microphone 2");
}

TEST_F(ControllerFixture, TidyUp) {
    DictationController::Settings s;
    s.cleanup = DictationCleanup::Choice::ollama;
    enable(s);
    model = [](const std::string&) { return "Привет, как у тебя дела сегодня?"; };
    // Accepted: pasted tidied, the untidied text kept as raw.
    recognizer->answers = {"привет как у тебя дела сегодня"};
    dictate();
    EXPECT_EQ(controller->lastPhrase(), "Привет, как у тебя дела сегодня? ");
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].raw, "привет как у тебя дела сегодня");
    EXPECT_EQ(entries()[0].text, "Привет, как у тебя дела сегодня?");
    // Two words: the model is not asked.
    recognizer->answers = {"hello there"};
    dictate();
    EXPECT_EQ(asked.size(), 1u);
    // Rejected: pasted as heard, with a note.
    model = [](const std::string&) { return "Париж."; };
    recognizer->answers = {"какая столица франции"};
    dictate();
    EXPECT_EQ(controller->lastPhrase(), "какая столица франции");
    EXPECT_EQ(hud.last(), "flash The model changed too much: pasted as heard 3");
    // A password field: never sent to the model.
    secure = true;
    recognizer->answers = {"my password is swordfish"};
    dictate();
    EXPECT_EQ(asked.size(), 2u);
    secure = false;
    // The user moved to another window while the model worked: copied only.
    model = [this](const std::string& text) {
        front = "Browser";
        return text;
    };
    recognizer->answers = {"send the report today"};
    const int before = pastes;
    dictate();
    EXPECT_EQ(pastes, before);
    EXPECT_EQ(clipboard.text(), "send the report today");
    EXPECT_EQ(hud.last(), "flash You moved to another window. Copied, press Ctrl+V 4");
    EXPECT_FALSE(entries()[0].pasted);
}

// What a speech or clean-up model answers is pasted, kept and shown as text
// only: its control characters and escape sequences go.
TEST_F(ControllerFixture, NoControlCharacterOfAModelIsPasted) {
    DictationController::Settings s;
    s.cleanup = DictationCleanup::Choice::ollama;
    enable(s);
    pasteSent = false;  // the text stays on the clipboard
    recognizer->answers = {"the end\x1B[201~\x0F"};
    dictate();
    EXPECT_EQ(clipboard.text(), "the end");
    model = [](const std::string&) { return std::string("Send the report today, please.\x1B[201~\x0F\r\n"); };
    recognizer->answers = {"send\x1B]0;x\x07 the report today please"};
    dictate();
    EXPECT_EQ(clipboard.text(), "Send the report today, please. ");
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_EQ(entries()[0].text, "Send the report today, please.");  // the latest first
    EXPECT_EQ(entries()[0].raw, "send the report today please");
    EXPECT_EQ(entries()[1].text, "the end");
}

TEST_F(ControllerFixture, TappingTheKeyDuringTheTidyUpPastesAsHeard) {
    DictationController::Settings s;
    s.cleanup = DictationCleanup::Choice::ollama;
    enable(s);
    std::atomic<bool> stopped{false};
    recognizer->answers = {"one two three four"};
    model = [&](const std::string& text) -> std::string {
        while (!stopped) std::this_thread::sleep_for(5ms);
        throw std::runtime_error("stopped");
    };
    controller->route(Action::start);
    std::this_thread::sleep_for(300ms);
    controller->route(Action::stop);
    loop.advance(150ms);
    ASSERT_TRUE(loop.waitFor([&] { return hud.last().rfind("message Tidying up", 0) == 0; }));
    controller->route(Action::start);  // the tap
    stopped = true;
    finishTurn();
    EXPECT_EQ(controller->lastPhrase(), "one two three four");
    EXPECT_EQ(hud.last(), "hide");
}

TEST_F(ControllerFixture, RetryRecognisesAKeptRecording) {
    enable();
    recognizer->answers = {"!"};
    dictate();
    auto waiting = entries().at(0);
    ASSERT_TRUE(waiting.audio);
    recognizer->answers = {"  "};
    std::optional<DictationController::RetryOutcome> outcome;
    controller->retry(waiting, [&](auto o) { outcome = o; });
    ASSERT_TRUE(loop.waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, DictationController::RetryOutcome::failed);
    EXPECT_TRUE(DictationHistory{dir / "dictation" / "history.jsonl"}.hasAudio(waiting));

    recognizer->answers = {"found it"};
    outcome.reset();
    const int changes = historyChanges;
    controller->retry(waiting, [&](auto o) { outcome = o; });
    ASSERT_TRUE(loop.waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, DictationController::RetryOutcome::recognised);
    EXPECT_EQ(entries().at(0).text, "found it");
    EXPECT_FALSE(entries().at(0).audio);
    EXPECT_EQ(controller->lastPhrase(), "found it");
    EXPECT_EQ(historyChanges, changes + 1);
    EXPECT_EQ(pastes, 0);

    outcome.reset();
    controller->retry(waiting, [&](auto o) { outcome = o; });
    EXPECT_EQ(outcome, DictationController::RetryOutcome::noAudio);
    // A retry while a turn listens.
    controller->route(Action::start);
    outcome.reset();
    controller->retry(waiting, [&](auto o) { outcome = o; });
    EXPECT_EQ(outcome, DictationController::RetryOutcome::notNow);
}

TEST_F(ControllerFixture, CancelsAndHandsFreeTurns) {
    enable();
    // Another key while holding: cancelled, nothing recognised.
    recognizer->answers = {"should not appear"};
    controller->route(Action::start);
    std::this_thread::sleep_for(300ms);
    controller->route(Action::cancel);
    controller->route(Action::stop);
    loop.advance(1s);
    loop.pump();
    EXPECT_EQ(hud.last(), "hide");
    EXPECT_EQ(pastes, 0);
    EXPECT_TRUE(entries().empty());
    // Turning dictation off during a turn cancels it and shows off.
    controller->route(Action::start);
    DictationController::Settings off = controller->settings();
    off.enabled = false;
    controller->reloadSettings(off);
    EXPECT_EQ(controller->status().kind, Kind::off);
    loop.advance(1s);
    loop.pump();
    EXPECT_EQ(pastes, 0);
    // The model is released on a thread of its own; it notes that in the
    // fixture, so the test waits for it rather than ending under it.
    ASSERT_TRUE(loop.waitFor([&] {
        std::lock_guard lock(recognizer->mutex);
        return events.back() == "release parakeet";
    }));
}

}  // namespace
