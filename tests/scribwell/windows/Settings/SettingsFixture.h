#pragma once
// A home of its own for every window test: the configuration, the keys, the
// model folders and "setup.json" all live in a temporary folder, and the
// form's services answer from the test instead of the machine.
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/crypto/Sha256.h"
#include "platform/env/Environment.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LLM/OllamaClient.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "WheelInput.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Settings/SetupForm.h"
#include "scribwell/windows/Settings/SetupServices.h"
#include "tests/support/LoopbackServer.h"
#include "tests/scribwell/windows/Controls/WindowHome.h"
#include "tests/support/TempDir.h"

namespace settingstest {

using namespace scribwell;
using State = SetupPermissions::State;

struct Machine {
    std::atomic<int> microphone{static_cast<int>(State::granted)};
    std::atomic<int> afterRequest{static_cast<int>(State::granted)};
    std::optional<std::string> microphoneTrouble;
    std::atomic<bool> parakeetHere{false};
    std::atomic<bool> dictationHere{true};
    std::atomic<bool> liveReady{false};
    std::atomic<bool> notifications{true};
    std::atomic<bool> trayShown{true};
    SetupPermissions::SystemAudioResult tone = SetupPermissions::SystemAudioResult::heard();
    std::optional<std::filesystem::path> folderToChoose;
    std::vector<std::string> opened;
    std::vector<CalendarChoice::Item> calendars;
    std::function<Credentials::Verdict(const Credentials::Check&)> checkKey;
    std::function<void(std::stop_token)> fetchParakeet = [](std::stop_token) {};
    std::function<std::vector<float>(std::stop_token)> capture = [](std::stop_token) {
        return std::vector<float>(1600, 0.2f);
    };
    std::function<std::string(const std::string&)> transcribe = [](const std::string&) { return "hello there"; };
    std::function<void(const std::function<void(double)>&, std::stop_token)> liveDownload;
    std::atomic<int> tones{0};
    std::atomic<int> foldersAsked{0};
    std::vector<std::string> folderTitles;  // the chooser's title, each time it opened
};

inline SetupServices servicesFor(const std::shared_ptr<Machine>& m) {
    SetupServices s = SetupServices::defaults();
    s.parakeetIsHere = [m] { return m->parakeetHere.load(); };
    s.dictationModelIsHere = [m] { return m->dictationHere.load(); };
    s.accessibilityGranted = [] { return true; };
    s.askAccessibility = [] {};
    s.loginItemState = [] { return LoginItemState::unavailable; };
    s.registerLoginItem = [] { return LoginItemState::unavailable; };
    s.liveModelReady = [m](const std::string&) { return m->liveReady.load(); };
    s.microphoneState = [m] { return static_cast<State>(m->microphone.load()); };
    s.requestMicrophone = [m] {
        m->microphone = m->afterRequest.load();
        return static_cast<State>(m->microphone.load());
    };
    s.microphoneTrouble = [m] { return m->microphoneTrouble; };
    s.calendarItems = [m](std::function<void(std::vector<CalendarChoice::Item>)> answer) { answer(m->calendars); };
    s.chooseFolder = [m](const std::filesystem::path&, const std::string& title, const std::string&) {
        ++m->foldersAsked;
        m->folderTitles.push_back(title);
        return m->folderToChoose;
    };
    s.open = [m](const std::string& address, std::function<void(const std::string&)>) { m->opened.push_back(address); };
    s.trayShown = [m] { return m->trayShown.load(); };
    s.probeNotifications = [m](std::function<void(bool)> done) { done(m->notifications.load()); };
    s.fetchParakeet = [m](std::stop_token stop) { m->fetchParakeet(stop); };
    s.checkKey = [m](const Credentials::Check& check) {
        return m->checkKey ? m->checkKey(check) : Credentials::Verdict::unreachable();
    };
    s.playTestTone = [m] {
        ++m->tones;
        return m->tone;
    };
    s.findTool = [](const std::string&) -> std::optional<Tooling::Found> { return std::nullopt; };
    s.ollamaModels = [] { return std::optional<std::vector<OllamaClient::Model>>(); };
    s.captureCheck = [m](const std::function<void(float)>& level, std::stop_token stop) {
        level(0.2f);
        return m->capture(stop);
    };
    s.transcribeCheck = [m](const std::vector<float>&, const std::string& engine) { return m->transcribe(engine); };
    s.downloadLiveModel = [m](const std::string&, const std::function<void(double)>& progress, std::stop_token stop) {
        if (m->liveDownload) m->liveDownload(progress, stop);
    };
    return s;
}

using testsupport::TempHome;

// The local model server at the configured address, asked as the setup asks
// it on a desktop (where the test's home would not look for one).
inline std::optional<std::vector<OllamaClient::Model>> askConfiguredServer() {
    try {
        return OllamaClient::listModels(Config::summary(Config::load()).ollamaBaseURL, 2);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A window's home with the machine the form's services answer from.
struct InHome : windowstest::WindowHome {
    std::shared_ptr<Machine> machine = std::make_shared<Machine>();
};

// The on-device models' files, served from 127.0.0.1: a form's Whisper and
// GigaAM stores fetch from here, never from the public repositories.
struct LocalModels {
    testsupport::LoopbackServer server;
    std::string body = std::string(4096, 'm');
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;

    LocalModels() {
        server.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(20), [this] { return !held; });
            res.set_content(body, "application/octet-stream");
        });
        server.start();
    }
    ~LocalModels() { release(); }
    // Downloads wait until `release`.
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    VerifiedModelStore::Manifest manifest(const std::string& file) const {
        return {"test", file, std::string(40, 'a'), server.baseUrl() + "/" + file, static_cast<int64_t>(body.size()),
                platform::Sha256::hex(body)};
    }
    // Whisper's model is on this computer already.
    void install(SetupForm& form) const {
        const auto file = form.whisperStore.store.modelFile();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << body;
    }
    void use(SetupForm& form, const std::filesystem::path& folder) const {
        form.whisperStore.store = VerifiedModelStore(folder / "whisper", manifest("whisper.bin"));
        form.gigaAMStore.store = VerifiedModelStore(folder / "gigaam", manifest("gigaam.bin"));
    }
};

inline void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Turns the wheel over every pop-up `window` shows, none of them clicked,
// each brought into its page's view first. Counts the turns and how many of
// them scrolled the page; a pop-up whose choice moved is a failure.
struct Wheeled {
    int turns = 0, scrolled = 0;
};
inline Wheeled wheelOverEveryPopUp(QWidget* window) {
    Wheeled out;
    for (auto* popUp : window->findChildren<VeskPopUp*>()) {
        if (!popUp->isVisible() || !popUp->isEnabled()) continue;
        QScrollArea* area = nullptr;
        for (QWidget* up = popUp->parentWidget(); up && !area; up = up->parentWidget())
            area = qobject_cast<QScrollArea*>(up);
        QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
        if (area) area->ensureWidgetVisible(popUp, 0, 150);
        settle();
        const int index = popUp->currentIndex();
        const int at = bar ? bar->value() : 0;
        // Towards the end of the page, unless it is there already.
        wheelinput::turn(popUp, bar && at >= bar->maximum() ? -1 : 1);
        EXPECT_EQ(popUp->currentIndex(), index) << popUp->objectName().toStdString();
        ++out.turns;
        if (bar && bar->value() != at) ++out.scrolled;
    }
    return out;
}

template <class T>
T* find(QObject* root, const QString& name) {
    auto* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

}  // namespace settingstest
