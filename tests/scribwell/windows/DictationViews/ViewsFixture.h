/*
 * Drives a real DictationController with every outside part replaced by something a test can set
 * or read back. A test builds ScriptedDictation over a folder, queues answers on the recogniser,
 * calls enable() to hand over the settings, and then reads what was pasted. The controller gets
 * plain pointers to the HUD, the bar and the inserter, and its callbacks reach into the same
 * object, so that object has to outlive the controller.
 */
#pragma once
// A home of its own for the dictation views, and a dictation controller on
// Qt's event loop with a scripted recogniser, microphone, key tap and
// clipboard, for the views that drive one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/env/Environment.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Dictation/DictationController.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/platform/ipc/PrivateBus.h"
#include "tests/scribwell/windows/Controls/WindowHome.h"
#include "tests/support/MemoryClipboard.h"
#include "tests/support/TempDir.h"

namespace viewstest {

using namespace scribwell;

using InHome = windowstest::WindowHome;
using testsupport::TempHome;

struct ScriptedRecognizer : DictationRecognizer {
    std::mutex mutex;
    std::deque<std::string> answers;
    // Read in prepare() without the mutex, so it is atomic and a test can flip it while a worker
    // runs.
    std::atomic<bool> failPrepare{false};
    std::string name() const override { return "parakeet"; }
    void prepare(std::function<void(double)>, std::stop_token) override {
        if (failPrepare) throw std::runtime_error("no model here");
    }
    // Takes one queued answer per call and gives an empty string once the queue has run out. With
    // answers {"a", "b"} three calls give "a", "b" and "".
    std::string transcribe(const std::vector<float>&, std::stop_token) override {
        std::lock_guard lock(mutex);
        std::string a = answers.empty() ? "" : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    void release() override {}
};

struct ScriptedAudio : DictationAudioSource {
    void start(std::shared_ptr<DictationAudioBuffer> buffer) override {
        // The whole recording arrives in one append before start() returns, and its samples are
        // not zero, so there is sound as soon as listening begins.
        std::vector<float> speech(16000, 0.3f);
        buffer->append(16000, 1, speech.data(), speech.size());
    }
    void stop() override {}
};

struct QuietHUD : DictationHUDSurface {
    void showListening() override {}
    void showTranscribing() override {}
    void showMessage(const std::string&) override {}
    void hide() override {}
    void flash(const std::string&, double) override {}
    void push(float) override {}
};

struct Tap : DictationKeyTap {
    // Belongs to whoever made the tap and must outlive it, as the destructor still writes to it.
    bool* running;
    explicit Tap(bool* r) : running(r) {}
    ~Tap() override { *running = false; }
    bool start() override { return *running = true; }
    void stop() override { *running = false; }
};

// The controller over the pieces above; `bar` may be none.
struct ScriptedDictation {
    QuietHUD hud;
    testsupport::MemoryClipboard clipboard;
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    std::vector<std::string> pasted;  // the clipboard's text at each paste key
    // Read afresh by the inserter and by accessibilityGranted, so flipping it later changes both
    // answers together.
    bool keyboard = true;
    bool tapRunning = false;
    std::unique_ptr<PasteInserter> inserter;
    std::unique_ptr<DictationController> controller;

    ScriptedDictation(const std::filesystem::path& folder, DictationBarSurface* bar) {
        inserter = std::make_unique<PasteInserter>(
            clipboard, DictationController::mainThreadSchedule(), [this] { return keyboard; },
            [this] {
                pasted.push_back(clipboard.text());
                return true;
            });
        DictationController::Parts p;
        p.hud = &hud;
        p.bar = bar;
        p.inserter = inserter.get();
        p.history = DictationHistory{folder / "history.jsonl"};
        p.dictionary = DictationDictionary{folder / "dictionary.json"};
        // Every engine gets the same recogniser, so answers queued by the test reach the
        // controller whichever engine is set.
        p.makeRecognizer = [this](Config::DictationEngine) { return recognizer; };
        p.accessibilityGranted = [this] { return keyboard; };
        p.makeStandaloneAudio = [] { return std::make_shared<ScriptedAudio>(); };
        p.makeKeyTap = [this](const DictationKey&, auto) { return std::make_unique<Tap>(&tapRunning); };
        p.schedule = DictationController::mainThreadSchedule();
        p.post = DictationController::mainThreadPost();
        controller = std::make_unique<DictationController>(std::move(p));
    }
    // The controller goes first, while the parts it points to and the flag its tap clears still
    // exist.
    ~ScriptedDictation() { controller.reset(); }

    void enable(bool bar = true) {
        DictationController::Settings s;
        s.enabled = true;
        s.bar = bar;
        controller->reloadSettings(s);
    }
};

}  // namespace viewstest
