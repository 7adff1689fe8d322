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
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Settings/SettingsWindow.h"
#include "scribwell/windows/Settings/SetupWindow.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/support/LoopbackServer.h"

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
        window.setup().services.ollamaModels = []() -> std::optional<std::vector<OllamaClient::Model>> {
            try {
                return OllamaClient::listModels(Config::summary(Config::load()).ollamaBaseURL, 2);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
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
