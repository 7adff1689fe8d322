// A Whisper model the user put in place that was refused, as every view
// tells it: the meeting whose transcript waits for it, its row in the list,
// the notification of its run, Settings' engine card and the line under the
// cards, the wizard's model step and doctor. No connection on this computer,
// a private bus, the real pipeline and whisper.cpp's own check of the file.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <fstream>
#include <mutex>

#include "Fixtures.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "scribwell/core/Config/SuppliedModel.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Setup/DoctorReport.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/RecordingsWindow/MeetingDetailActions.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "scribwell/windows/Settings/SettingsWindow.h"
#include "scribwell/windows/Settings/SetupWindow.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/scribwell/windows/Settings/SettingsFixture.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

const std::string place = "~/.local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin";
const std::string rejected = place + ".rejected";

// A meeting waiting for its transcript on a computer without a connection,
// and every view of the on-device model.
struct Scene : settingstest::InHome {
    fs::path root = home.path() / "Recordings";
    fs::path dir;
    fs::path model = SuppliedModel::whisperPlace();
    std::unique_ptr<TranscriptionCoordinator> coordinator;

    // The model store in its usual place, on a computer without a connection.
    static WhisperModelStore offlineStore() {
        return WhisperModelStore(std::nullopt, std::nullopt,
                                 [](const std::string&, const fs::path&, const VerifiedModelStore::ProgressCallback&,
                                    std::stop_token) -> VerifiedModelStore::DownloadFacts {
                                     throw platform::NetError(platform::UrlErrorCode::notConnectedToInternet,
                                                              "no connection");
                                 });
    }

    Scene() {
        fixtures::soundServer();
        fs::create_directories(root);
        fs::create_directories(model.parent_path());
        home.write(".config/vesk-scribwell/config.json", R"({"offline_echo_cancellation": false})");
        dir = fixtures::write(root, {"2025.03.04-1000 standup", "Stand-up", fixtures::localTime(0, 10, 0), 49,
                                     std::nullopt, false, 2, false, std::nullopt, ""});
        fixtures::track(dir / "mic.caf", 3, 440);
        TranscriptionCoordinator::Options options;
        options.engine = std::make_shared<WhisperEngine>(offlineStore(), WhisperRuntime::makeWhisperCPP(),
                                                         std::vector<std::string>{}, 600);
        options.onStop = [] { return std::optional<std::string>(); };
        coordinator = std::make_unique<TranscriptionCoordinator>(std::move(options));
    }

    // The notifications the runs post.
    std::mutex noticesLock;
    std::vector<UserNotice> notices;
    UserNoticeRoute route{[this](const UserNotice& notice) {
        std::lock_guard lock(noticesLock);
        notices.push_back(notice);
    }};
    std::string lastNotice() {
        std::lock_guard lock(noticesLock);
        return notices.empty() ? std::string() : notices.back().body;
    }

    // One run of the queue on the meeting; it fails.
    void transcribe() {
        try {
            coordinator->transcribeNow(dir);
        } catch (const std::exception&) {
        }
    }

    struct Meeting {
        std::unique_ptr<RecordingsWindow> window;
        std::string notice, row;
    };
    Meeting meeting() {
        Meeting m;
        m.window = std::make_unique<RecordingsWindow>(root);
        m.window->panel->resize(1240, 780);
        auto* actions = m.window->findChild<MeetingDetailActions*>();
        EXPECT_TRUE(actions);
        EXPECT_TRUE(testbus::waitUntil([&] { return m.window->scanning == 0 && actions->idle(); }, std::chrono::seconds(20)));
        for (const auto& item : m.window->everything)
            if (item.dir == dir) m.window->open(item);
        fixtures::settle();
        if (m.window->notice->isVisibleTo(m.window->panel)) m.notice = m.window->notice->text().toStdString();
        for (auto* label : m.window->panel->findChildren<QLabel*>(QStringLiteral("recordings.list.status")))
            m.row = label->text().toStdString();
        return m;
    }

    // Settings shows the model (and checks a file not checked yet), then the
    // wizard's model step reads it.
    struct Setup {
        std::string card, line, wizard;
        bool whyHidden = false;
    };
    Setup setup(const QString& shot = {}) {
        Setup s;
        SettingsWindow settings(settingstest::servicesFor(machine));
        settings.setup().whisperStore = offlineStore();
        settings.resize(700, 760);
        settings.present();
        auto* card = settingstest::find<ChoiceCard>(settings.setup().view(), "transcription.engine.whisper");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                settingstest::settle();
                return !card->status().startsWith("in place") && !card->status().startsWith("moved back");
            },
            20000))
            << card->status().toStdString();
        s.card = card->status().toStdString();
        s.line = settingstest::find<QLabel>(settings.setup().view(), "transcription.download.status")->text().toStdString();
        if (!shot.isEmpty())
            screenshots::saveBothLooks(settingstest::find<QWidget>(settings.setup().view(), "transcription.local-options"),
                                       shot);
        SetupWindow wizard(settingstest::servicesFor(machine));
        wizard.form().whisperStore = offlineStore();
        wizard.present();
        wizard.go(2);
        // The step tries to fetch the model (or checks the file in place)
        // as it shows; what it tells is read once that try has ended.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !wizard.form().anyLocalDownload(); }, 20000));
        settingstest::settle();
        s.wizard = settingstest::find<QLabel>(&wizard, "transcription.model-state")->text().toStdString();
        s.whyHidden = settingstest::find<QLabel>(&wizard, "transcription.model-why")->isHidden();
        return s;
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RefusedModel, EveryViewSaysWhichFileWasSetAsideWhyAndWhatHelps) {
    enum class State { none, didNotLoad, changed, movedBack };
    struct Expected {
        const char* what;
        State state;
        std::string meeting, row, card, setup, doctor;
    };
    const std::string working = "Put a working Whisper model (a ggml .bin file) at " + place;
    const std::vector<Expected> cases{
        {"no file of the user's",
         State::none,
         "Couldn't download the Whisper model: no connection.",
         "No connection · tries again when online",
         "",
         "before the first transcript",
         "whisper large-v3-turbo model not here yet (~550 MB)"},
        // The file was refused, and the next run found no connection to
        // fetch another: the file set aside is what every view tells.
        {"set aside because it did not load",
         State::didNotLoad,
         ", so it was moved to " + rejected + ". " + working + ", or, if you think the check was wrong, move " + rejected +
             " back there to have it checked again, then press Finish processing.",
         "Model file moved aside · see the meeting",
         "doesn't load · moved aside",
         "The model file ggml-large-v3-turbo-q5_0.bin doesn't load (whisper.cpp could not load",
         "whisper large-v3-turbo model moved aside to " + rejected + ": it doesn't load (whisper.cpp could not load"},
        {"set aside because it changed",
         State::changed,
         "The model file ggml-large-v3-turbo-q5_0.bin changed since it was checked, so it was moved to " + rejected +
             ". " + working + ", or move " + rejected +
             " back there to use it anyway (it is then checked as a new model), then press Finish processing.",
         "Model file moved aside · see the meeting",
         "changed · moved aside",
         "changed since it was checked, so it was moved to " + rejected + ".",
         "whisper large-v3-turbo model moved aside to " + rejected + ": it changed since it was checked"},
        // Pressing Finish processing alone would check the same file again:
        // the meeting says what helps. Settings checks it at once, and it is
        // refused again: moving it back once more is not offered.
        {"moved back",
         State::movedBack,
         "The model file at " + place + " is the one moved aside because it didn't load (whisper.cpp could not load",
         "Model file moved back · see the meeting",
         "doesn't load again · moved aside",
         "was moved back and still doesn't load (whisper.cpp could not load",
         "was moved back and still doesn't load (whisper.cpp could not load"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        switch (c.state) {
        case State::none: break;
        case State::didNotLoad:
        case State::movedBack: std::ofstream(scene.model, std::ios::binary) << std::string(5000, 'j'); break;
        case State::changed: {
            testsupport::writeTinyWhisperModel(scene.model);
            ASSERT_TRUE(WhisperModelStore().store.installedModel());
            std::string bytes = testsupport::readText(scene.model);
            bytes.back() ^= 1;
            std::ofstream(scene.model, std::ios::binary | std::ios::trunc) << bytes;
            break;
        }
        }
        scene.transcribe();
        nlohmann::json refusal;
        if (c.state != State::none) {
            EXPECT_TRUE(fs::exists(scene.model.string() + ".rejected"));
            // The record keeps the refusal as a kind of its own, from the error's type.
            const auto failure = (*SessionState::record(scene.dir))["transcription_failure"];
            EXPECT_EQ(failure["kind"], "model_refused");
            EXPECT_EQ(failure["subject"], "whisper");
            refusal = failure;
            scene.transcribe();  // no file now, and no connection to fetch one
        }
        if (c.state == State::movedBack) fs::rename(scene.model.string() + ".rejected", scene.model);

        auto meeting = scene.meeting();
        EXPECT_TRUE(has(meeting.notice, c.meeting)) << meeting.notice;
        // The notification of the last run names the cause the meeting names
        // (a file moved back since is news to it).
        const std::string notified = scene.lastNotice();
        if (c.state != State::movedBack) {
            EXPECT_TRUE(has(notified, c.meeting)) << notified;
        }
        EXPECT_EQ(meeting.row, c.row);
        if (c.state == State::movedBack) {
            EXPECT_TRUE(meeting.notice.ends_with(", so checking it again will most likely move it aside again. Put a "
                                                 "working Whisper model (a ggml .bin file) there, then press Finish "
                                                 "processing."))
                << meeting.notice;
            screenshots::saveBothLooks(meeting.window->panel, QStringLiteral("recordings-meeting-model-moved-back"));
        }
        if (c.state == State::didNotLoad) {
            screenshots::saveBothLooks(meeting.window->panel, QStringLiteral("recordings-meeting-model-refused"));
            // A record written before refusals had a kind of their own ("other",
            // no subject) reads as before.
            meeting.window.reset();
            nlohmann::json legacy = (*SessionState::record(scene.dir))["transcription_failure"];
            legacy["kind"] = "other";
            legacy["detail"] = refusal["detail"];
            legacy.erase("subject");
            SessionState::update(platform::OpenFolder(scene.dir), {{"transcription_failure", legacy}});
            const auto old = scene.meeting();
            EXPECT_EQ(old.notice, meeting.notice);
            EXPECT_EQ(old.row, meeting.row);
        }
        meeting.window.reset();

        const auto setup = scene.setup(c.state == State::changed ? QStringLiteral("settings-whisper-model-changed")
                                                                 : QString());
        EXPECT_EQ(setup.card, c.card);
        EXPECT_TRUE(has(setup.line, c.setup)) << setup.line;
        // The wizard tries to fetch the model when its step shows; a file
        // set aside stays what it tells.
        EXPECT_TRUE(c.state == State::none ? has(setup.wizard, "couldn't download")
                                           : setup.wizard.starts_with(setup.line))
            << setup.wizard;
        const auto doctor = DoctorReport::checkTranscription();
        EXPECT_TRUE(has(doctor.status.text, c.doctor)) << doctor.status.text;

        if (c.state == State::none) continue;
        EXPECT_TRUE(setup.whyHidden);
        for (const std::string& text : {meeting.notice, meeting.row, notified, setup.line, setup.wizard, doctor.status.text})
            for (const char* untrue : {"no connection", "No connection", "not here yet", "downloads by itself"})
                EXPECT_FALSE(has(text, untrue)) << text;
        if (c.state == State::movedBack) {
            // Refused again: the meeting no longer offers moving it back.
            const auto again = scene.meeting();
            EXPECT_TRUE(has(again.notice, "Moving it back again won't help: put a working Whisper model (a ggml .bin "
                                          "file) at " + place + ", then press Finish processing."))
                << again.notice;
            EXPECT_EQ(again.row, "Model file moved aside · see the meeting");
        }
    }
}

// The meeting's right-click menu offers each engine; one that can't run
// here is shown with its reason and can't be taken.
TEST(RefusedModel, TheMenuOffersOnlyEnginesThatRunHere) {
    Scene scene;
    scene.home.write(".config/vesk-scribwell/keys/openai", "sk-test");
    // No mirror of the models is named, so Parakeet's model can't come.
    auto variables = windowstest::variablesWithHome(scene.home.path());
    variables.erase("REGISTRY_URL");
    platform::Environment::Scope noMirror{variables};
    auto meeting = scene.meeting();
    auto* window = meeting.window.get();
    auto* actions = window->findChild<MeetingDetailActions*>();
    ASSERT_TRUE(window->actions.menuWillOpen);
    window->actions.menuWillOpen(*window->retranscriptionMenu, 0);
    struct Entry {
        std::string text;
        bool enabled;
        std::string tip;
    };
    std::map<std::string, Entry> entries;
    for (QAction* action : window->retranscriptionMenu->actions())
        if (action->data().isValid() && !action->menu())
            entries[action->data().toString().toStdString()] = {action->text().toStdString(), action->isEnabled(),
                                                                 action->toolTip().toStdString()};
    const std::map<std::string, Entry> expected{
        {"parakeet",
         {"Re-transcribe with Parakeet (model not on this computer)", false,
          "The Parakeet v3 model is not published for this computer's model runtime; a supplied copy goes in "
          "~/.local/share/Brookvoice/Models."}},
        {"whisper", {"Re-transcribe with Whisper", true, ""}},
        {"gigaam",
         {"Re-transcribe with GigaAM (needs its runner library)", false,
          "GigaAM needs its runner library, libtranscribe.so, which doesn't load on this computer."}},
        {"assemblyai",
         {"Re-transcribe with AssemblyAI (no API key)", false, "There's no AssemblyAI API key: add one in Settings."}},
        {"openai", {"Re-transcribe with OpenAI", true, ""}},
        {"elevenlabs",
         {"Re-transcribe with ElevenLabs (no API key)", false, "There's no ElevenLabs API key: add one in Settings."}},
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (const auto& [engine, entry] : expected) {
        SCOPED_TRACE(engine);
        EXPECT_EQ(entries[engine].text, entry.text);
        EXPECT_EQ(entries[engine].enabled, entry.enabled);
        // An entry without a tip of its own shows its text.
        EXPECT_EQ(entries[engine].tip, entry.enabled ? entry.text : entry.tip);
    }
    EXPECT_TRUE(window->retranscriptionMenu->toolTipsVisible());

    // A disabled entry can't be taken; one that runs can.
    int asked = 0;
    actions->confirm = [&](const QString&, const QString&, const QString&) {
        ++asked;
        return true;
    };
    for (QAction* action : window->retranscriptionMenu->actions())
        if (action->data().toString() == QStringLiteral("gigaam")) action->trigger();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(fs::exists(scene.dir / "transcribe.requested"));
    for (QAction* action : window->retranscriptionMenu->actions())
        if (action->data().toString() == QStringLiteral("openai")) action->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fs::exists(scene.dir / "transcribe.requested"));
    screenshots::saveBothLooks(window->retranscriptionMenu, QStringLiteral("recordings-retranscribe-menu"));
}

}  // namespace
