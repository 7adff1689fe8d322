// Every status text agrees with what is true: the setup footer, the
// Summaries section and the health report judge summaries the same way, and
// a model's state reads the same on the engine card, under the cards, in the
// wizard's model line and in the health report.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <fstream>

#include "Screenshots.h"
#include "SettingsFixture.h"
#include "scribwell/core/Config/SuppliedModel.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/LLM/OllamaClient.h"
#include "scribwell/core/Setup/DoctorReport.h"
#include "scribwell/core/RecordingCheck/RecordingCheck.h"
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/core/Setup/ThisTurn.h"
#include "scribwell/windows/Controls/AccessRow.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Settings/SettingsWindow.h"
#include "scribwell/windows/Settings/SetupWindow.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PulseServer.h"

using namespace settingstest;

namespace {

// A local model server offering one model.
struct SummaryServer {
    testsupport::LoopbackServer server;
    SummaryServer() {
        server.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"models":[{"name":"qwen3:8b","size":5000000000}]})", "application/json");
        });
        server.start();
    }
};

TEST(StatusAgreement, TheFooterTheSummariesSectionAndTheReportJudgeSummariesAlike) {
    SummaryServer ollama;
    struct Case {
        const char* what;
        std::string config;
        bool ready;
    };
    const std::string server = "\"ollama_base_url\": \"" + ollama.server.baseUrl() + "\"";
    const std::vector<Case> cases{
        // Nothing else answers, but the automatic chain reaches the local server.
        {"automatic, the local server has the model", R"({"summary": {)" + server + R"(, "ollama_model": "qwen3:8b"}})",
         true},
        {"automatic, the model is not pulled", R"({"summary": {)" + server + R"(, "ollama_model": "llama3"}})", false},
        {"the free server", R"({"summary": {"backend": "vesky"}})", true},
        {"summaries off", R"({"summary": {"enabled": false}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InHome home;
        TempHome::writeConfig(c.config);
        SettingsWindow window(servicesFor(home.machine));
        window.setup().services.ollamaModels = askConfiguredServer;
        window.present();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.setup().summaryLooked(); }, 8000));
        settle();
        const QString footer = find<QLabel>(&window, "settings.outstanding")->text();
        // The report, asked on a home that may look at the machine (the same
        // local server; no tools on its empty search path).
        Home::Scope looking{Home{home.home.path(), Home::Environment{}, true, nullptr}};
        const auto report = DoctorReport::checkSummary();
        EXPECT_EQ(footer.contains("something to summarise with"), !c.ready) << footer.toStdString();
        EXPECT_EQ(report.status.text.rfind("no backend is ready", 0) == 0, !c.ready) << report.status.text;
        EXPECT_EQ(window.setup().chosenSummaryIsMissing(), !c.ready);
    }
}

// The wizard's microphone is the one the health report accepts, on a
// private sound server: the access step shows the report's verdict in its
// words, and the recording check opens nothing without a microphone.
TEST(StatusAgreement, TheWizardsMicrophoneIsTheOneTheReportAccepts) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    testsupport::PulseServer server;
    struct Case {
        const char* what;
        std::vector<std::string> pactl;
        bool microphone;
        const char* shot;
    };
    // Each case changes the server further: the last has no source at all.
    const Case cases[] = {
        {"a microphone", {}, true, nullptr},
        {"an output's monitor as the default input", {"set-default-source", "speakers.monitor"}, false,
         "setup-2-access-monitor"},
        {"no source but the monitor", {"unload-module", "module-sine-source"}, false, nullptr},
        {"no source at all", {"unload-module", "module-null-sink"}, false, "setup-7-check-no-input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.pactl.empty()) server.pactl(c.pactl);
        ThisTurn::forget();
        InHome home;
        LocalModels models;
        // The machine's own answers for the microphone, and a short check.
        auto services = servicesFor(home.machine);
        const auto real = SetupServices::defaults();
        services.microphoneState = real.microphoneState;
        services.requestMicrophone = real.requestMicrophone;
        services.microphoneTrouble = real.microphoneTrouble;
        services.captureCheck = [](const std::function<void(float)>& level, std::stop_token stop) {
            return RecordingCheck::capture(1, level, stop);
        };
        SetupWindow wizard(services);
        models.use(wizard.form(), home.home.path() / "models");
        models.install(wizard.form());
        wizard.present();
        wizard.go(1);
        settle();

        const Check report = DoctorReport::checkMicrophone(SetupPermissions::microphoneFacts());
        EXPECT_EQ(report.status.kind == CheckStatus::Kind::ok, c.microphone) << report.status.text;
        auto* row = find<AccessRow>(&wizard, "access.microphone");
        EXPECT_EQ(row->markSymbol(), c.microphone ? "checkmark.circle" : "exclamationmark.circle");
        if (c.microphone) {
            EXPECT_TRUE(row->detail()->isHidden());
        } else {
            // The report's own sentence, on the row and at the end of the check.
            ASSERT_TRUE(report.explained);
            EXPECT_EQ(row->detail()->text().toStdString(), *report.explained);
        }
        if (c.shot && std::string(c.shot).starts_with("setup-2")) screenshots::checkBothLooks(&wizard, c.shot);

        wizard.go(6);
        wizard.primary()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.form().checkPhase().kind == SetupForm::CheckPhase::Kind::finished; },
                                    8000));
        EXPECT_EQ(wizard.form().checkPhase().worked, c.microphone);
        const std::string status = find<QLabel>(&wizard, "check.status")->text().toStdString();
        if (c.microphone)
            EXPECT_EQ(status, "It works. This is what it heard:");
        else
            EXPECT_EQ(status, *report.explained + " Then check again.");
        if (c.shot && std::string(c.shot).starts_with("setup-7")) screenshots::checkBothLooks(&wizard, c.shot);
    }
}

// The wizard, on a home of its own with the same model store as Settings.
struct ModelLineWizard {
    std::unique_ptr<SetupWindow> window;
    explicit ModelLineWizard(const std::shared_ptr<Machine>& machine) {
        window = std::make_unique<SetupWindow>(servicesFor(machine));
        window->form().whisperStore = WhisperModelStore();
        window->present();
        window->go(2);
        settle();
    }
    QString line() { return find<QLabel>(window.get(), "transcription.model-state")->text(); }
};

TEST(StatusAgreement, AModelReadsTheSameOnTheCardUnderTheCardsInTheWizardAndInTheReport) {
    // A file put in the models folder that is not a model: Settings checks it
    // when it shows it, and every view then says the same.
    InHome home;
    const auto place = SuppliedModel::whisperPlace();
    std::filesystem::create_directories(place.parent_path());
    std::ofstream(place, std::ios::binary) << std::string(3000, 'w');
    SettingsWindow settings(servicesFor(home.machine));
    settings.setup().whisperStore = WhisperModelStore();
    settings.present();
    auto* card = find<ChoiceCard>(settings.setup().view(), "transcription.engine.whisper");
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->status() == "doesn't load · moved aside"; }, 20000))
        << card->status().toStdString();
    EXPECT_FALSE(std::filesystem::exists(place));
    const std::string rejected = "~/.local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin.rejected";
    const QString line = find<QLabel>(settings.setup().view(), "transcription.download.status")->text();
    EXPECT_TRUE(line.startsWith("The model file ggml-large-v3-turbo-q5_0.bin doesn't load (whisper.cpp could not load "))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(", so it was moved to " + QString::fromStdString(rejected) +
                              ". Put a working Whisper model (a ggml .bin file) at ~/.local/share/Vesk ScribWell/models/"
                              "whisper/ggml-large-v3-turbo-q5_0.bin, or, if you think the check was wrong, move " +
                              QString::fromStdString(rejected) + " back there to have it checked again."))
        << line.toStdString();
    settings.resize(700, 760);
    settle();
    screenshots::saveBothLooks(find<QWidget>(settings.setup().view(), "transcription.local-options"),
                               "settings-whisper-model-refused");

    // Nothing in its place, and no connection to the mirror the tests name
    // (nothing listens there): Settings and the wizard both try, and both
    // still tell of the file set aside, adding that nothing could be
    // fetched; so does the report, which downloads nothing.
    find<VeskButton>(settings.setup().view(), "transcription.download.whisper")->click();
    const QString offline = " This computer is offline, so none can be downloaded now.";
    auto* under = find<QLabel>(settings.setup().view(), "transcription.download.status");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settings.setup().anyLocalDownload() && under->text().endsWith(offline); },
                                20000))
        << under->text().toStdString();
    EXPECT_EQ(card->status(), "doesn't load · moved aside");
    ModelLineWizard wizard(home.machine);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wizard.window->form().anyLocalDownload(); }, 20000));
    settle();
    const QString settingsLine = under->text();
    EXPECT_EQ(settingsLine, line + offline);
    EXPECT_EQ(wizard.line(), settingsLine);
    EXPECT_TRUE(find<QLabel>(wizard.window.get(), "transcription.model-why")->isHidden());
    const auto now = LocalModelStatus::of("whisper", WhisperModelStore().store, false);
    ASSERT_EQ(now.kind, LocalModelStatus::Kind::refused);
    const auto report = DoctorReport::checkTranscription();
    EXPECT_EQ(report.status.text, now.reportText());
    EXPECT_EQ(report.remediation, now.reportRemedy());
    EXPECT_NE(report.remediation->find(SuppliedModel::whisperFileName()), std::string::npos);
    for (const std::string& text : {settingsLine.toStdString(), wizard.line().toStdString(), report.status.text})
        for (const char* untrue : {"no connection", "not here yet", "downloads by itself"})
            EXPECT_EQ(text.find(untrue), std::string::npos) << text;
    screenshots::saveBothLooks(wizard.window.get(), "setup-3-transcription-refused-no-connection");

    // A model that loads: checked once by whichever view looks first, then
    // ready everywhere, and called what it is, the user's own.
    testsupport::writeTinyWhisperModel(place);
    settings.setup().refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->status().startsWith("your model · "); }, 20000))
        << card->status().toStdString();
    wizard.window->form().refresh();
    EXPECT_TRUE(wizard.line().startsWith("Whisper large-v3-turbo · your model · ")) << wizard.line().toStdString();
    EXPECT_EQ(DoctorReport::checkTranscription().status.kind, CheckStatus::Kind::ok);
}

}  // namespace
