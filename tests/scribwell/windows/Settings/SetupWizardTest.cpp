// The setup wizard walked through under the offscreen platform, with key
// checks and model downloads against a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

#include <condition_variable>
#include <thread>

#include "Screenshots.h"
#include "SettingsFixture.h"
#include "platform/crypto/Sha256.h"
#include "platform/dispatch/Tasks.h"
#include "scribwell/core/Installation/LoginItem.h"
#include "scribwell/core/Installation/Runtime.h"
#include "scribwell/core/ModelStorage/ModelStorage.h"
#include "scribwell/core/Setup/SetupState.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskSwitch.h"
#include "scribwell/windows/Settings/SettingsWindow.h"
#include "scribwell/windows/Settings/SetupTexts.h"
#include "scribwell/windows/Settings/SetupWindow.h"
#include "tests/platform/ipc/PrivateBus.h"
#include "tests/support/LoopbackServer.h"

using namespace settingstest;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string blob(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

// Serves model files slowly enough for the progress to be seen.
struct ModelServer {
    testsupport::LoopbackServer server;
    std::string whisper = blob(1 << 20, 3);
    std::string gigaam = blob(300000, 9);
    std::atomic<bool> liveCancelled{false};

    ModelServer() {
        auto serve = [](std::shared_ptr<std::string> body) {
            return [body](const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(body->size(), "application/octet-stream",
                                         [body](size_t offset, size_t, httplib::DataSink& sink) {
                                             std::this_thread::sleep_for(std::chrono::milliseconds(15));
                                             const size_t n = std::min<size_t>(body->size() - offset, 32768);
                                             sink.write(body->data() + offset, n);
                                             return true;
                                         });
            };
        };
        server.server().Get("/whisper.bin", serve(std::make_shared<std::string>(whisper)));
        server.server().Get("/gigaam.bin", serve(std::make_shared<std::string>(gigaam)));
        // A stream that never ends: only a cancel stops it.
        server.server().Get("/live.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const std::string chunk(4096, 'l');
                if (!sink.write(chunk.data(), chunk.size())) {
                    liveCancelled = true;
                    return false;
                }
                return true;
            });
        });
        server.start();
    }
    VerifiedModelStore::Manifest manifest(const std::string& file, const std::string& body, bool honest) const {
        return {"test", file, std::string(40, 'a'), server.baseUrl() + "/" + file, static_cast<int64_t>(body.size()),
                honest ? platform::Sha256::hex(body) : platform::Sha256::hex("something else")};
    }
};

struct Wizard : InHome {
    LocalModels models;
    std::unique_ptr<SetupWindow> window;
    int finished = 0, completed = 0;
    Wizard() {
        machine->microphone = static_cast<int>(State::notAsked);
        window = std::make_unique<SetupWindow>(servicesFor(machine));
        models.use(window->form(), home.path() / "models");
        window->setPlanNote("This is a beta, and it is free for now. The app will become paid in the future: plans "
                            "will appear some time from now.");
        window->onFinished = [this] { ++finished; };
        window->onCompleted = [this] { ++completed; };
    }
    template <class T>
    T* get(const QString& name) {
        return find<T>(window.get(), name);
    }
    QString title() { return window->primary()->title(); }
    void shot(const QString& name) { screenshots::saveBothLooks(window.get(), name); }
};

}  // namespace

TEST(SetupWizard, WalksThroughEveryStep) {
    Wizard w;
    w.models.hold();
    w.window->present();
    settle();
    EXPECT_EQ(w.title(), "Start");
    EXPECT_TRUE(w.get<QLabel>("setup.step")->isHidden());
    EXPECT_FALSE(w.window->back()->isVisible());
    w.shot("setup-1-welcome");
    // The welcome names each step that follows, as many as the steps count.
    EXPECT_EQ(w.get<QWidget>("setup.page.welcome")->findChildren<QLabel*>().size(), SetupWindow::steps().size() - 1);

    w.window->primary()->click();
    EXPECT_EQ(w.window->step(), 1);
    EXPECT_EQ(w.get<QLabel>("setup.step")->text(), "Step 1 of 6");
    EXPECT_EQ(w.title(), "Allow");
    w.shot("setup-2-access");

    // One press asks the microphone, plays the tone and offers the calendar
    // folder (cancelled here: it moves on); a bare build has no login item.
    w.window->primary()->click();
    ASSERT_TRUE(testbus::waitUntil([&] { return w.title() == "Next" && w.window->primary()->isEnabled(); }));
    EXPECT_EQ(w.machine->tones.load(), 1);
    EXPECT_EQ(w.machine->foldersAsked.load(), 1);
    EXPECT_EQ(w.get<QLabel>("setup.note")->text(), "Everything Vesk needs is granted.");
    EXPECT_TRUE(SetupState::systemAudioHeardAt(SetupState::path()).has_value());

    // Transcription: Whisper on this computer, recommended with the reason,
    // and its model starts downloading at once. Nothing is written: it is
    // the default.
    w.window->primary()->click();
    EXPECT_EQ(w.window->step(), 2);
    ASSERT_TRUE(testbus::waitUntil([&] { return w.window->form().localModelIsDownloading("whisper"); }));
    EXPECT_EQ(w.get<QLabel>("setup.note")->text(), "The model is downloading. You can go on.");
    EXPECT_TRUE(w.window->primary()->isEnabled());
    EXPECT_TRUE(w.get<ChoiceCard>("transcription.mode.local")->isSelected());
    auto* whisper = w.get<ChoiceCard>("transcription.engine.whisper");
    EXPECT_TRUE(whisper->isSelected());
    EXPECT_TRUE(whisper->detail().startsWith("Recommended: it runs on this computer. Any language;"));
    EXPECT_EQ(w.get<QLabel>("transcription.model-why")->text(),
              "Whisper is the one to use here: it runs on this computer, and its model downloads by itself.");
    EXPECT_FALSE(TempHome::config().contains("transcription"));
    EXPECT_FALSE(w.window->form().parakeetDownloading());
    w.shot("setup-3-transcription");
    w.models.release();
    ASSERT_TRUE(testbus::waitUntil([&] { return !w.window->form().localModelIsDownloading("whisper"); }));
    EXPECT_EQ(w.get<QLabel>("transcription.model-state")->text(),
              QString::fromStdString("Whisper large-v3-turbo · ready · " + ModelStorage::describe(4096)));
    EXPECT_EQ(w.get<QLabel>("setup.note")->text(), "");

    // Summaries: nothing here, so the page picks the free server, says so,
    // and keeps "No summaries" one click away.
    w.window->primary()->click();
    EXPECT_EQ(w.window->step(), 3);
    ASSERT_TRUE(testbus::waitUntil([&] { return w.window->form().summaryLooked(); }));
    settle();
    EXPECT_EQ(TempHome::config()["summary"]["backend"], "vesky");
    EXPECT_FALSE(w.get<QLabel>("summary.auto-notice")->isHidden());
    auto* off = w.get<ChoiceCard>("summary.off");
    EXPECT_FALSE(off->isHidden());
    EXPECT_TRUE(w.get<ChoiceCard>("summary.vesky")->isSelected());
    w.shot("setup-4-summaries");
    off->pick();
    EXPECT_EQ(TempHome::config()["summary"]["enabled"], false);
    EXPECT_TRUE(off->isSelected());
    EXPECT_FALSE(off->isHidden());

    w.window->primary()->click();
    EXPECT_EQ(w.window->step(), 4);
    EXPECT_TRUE(w.get<ChoiceCard>("record.ask")->isSelected());
    w.get<ChoiceCard>("record.manual")->pick();
    w.get<ChoiceCard>("record.auto")->pick();
    EXPECT_FALSE(TempHome::config()["auto_record"].contains("enabled"));
    EXPECT_EQ(TempHome::config()["auto_record"]["ask_first"], false);
    EXPECT_TRUE(w.get<ChoiceCard>("record.auto")->isSelected());
    w.shot("setup-5-recording");

    // The first visit turns dictation on; a later one leaves the user's choice.
    w.window->primary()->click();
    EXPECT_EQ(w.window->step(), 5);
    EXPECT_EQ(TempHome::config()["dictation"]["enabled"], true);
    w.shot("setup-6-dictation");
    w.get<ChoiceCard>("dictation.off")->pick();
    EXPECT_FALSE(TempHome::config().contains("dictation"));
    w.window->back()->click();
    w.window->primary()->click();
    EXPECT_FALSE(TempHome::config().contains("dictation"));

    w.window->primary()->click();
    EXPECT_EQ(w.window->step(), 6);
    EXPECT_EQ(w.get<QLabel>("setup.step")->text(), "Step 6 of 6");
    EXPECT_EQ(w.title(), "Start the check");
    w.shot("setup-7-check");
    w.window->primary()->click();
    ASSERT_TRUE(testbus::waitUntil([&] { return w.title() == "Done"; }));
    EXPECT_EQ(w.get<QLabel>("check.status")->text(), "It works. This is what it heard:");
    EXPECT_EQ(w.get<QLabel>("check.words")->text(), "hello there");
    EXPECT_EQ(w.get<QLabel>("check.ticks")->text(),
              "✓ System audio: the tone was heard\n· Summaries are off");
    EXPECT_FALSE(w.window->skip()->isVisible());
    w.shot("setup-7-check-done");
    w.window->primary()->click();
    EXPECT_EQ(SetupState::completedVersion(SetupState::path()), SetupState::currentVersion);
    EXPECT_EQ(w.finished, 1);
    EXPECT_EQ(w.completed, 1);
    EXPECT_FALSE(w.window->isVisible());
}

// The wheel over the wizard's pop-ups, step by step, scrolls and chooses
// nothing.
TEST(SetupWizard, TheWheelChangesNoChoice) {
    Wizard w;
    w.models.hold();
    w.window->resize(w.window->width(), 420);  // short enough for every step to scroll
    w.window->present();
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    settle();
    int turns = 0;
    for (int step = 0; step < static_cast<int>(SetupWindow::steps().size()); ++step) {
        w.window->go(step);  // a step may store what it chose by default
        settle();
        const Json before = TempHome::config();
        turns += wheelOverEveryPopUp(w.window.get()).turns;
        EXPECT_EQ(TempHome::config(), before) << "step " << step;
    }
    EXPECT_GE(turns, 1);
}

TEST(SetupWizard, ModelDownloadsShowProgressAndRefuseACorruptFile) {
    Wizard w;
    // GigaAM's runner library is here, so its model may be fetched.
    Home::Scope runner{Home{w.home.path(), Home::Environment{{"SCRIBWELL_GIGAAM_LIBRARY", STAND_IN_RUNNER}}, false, nullptr}};
    ModelServer models;
    auto& form = w.window->form();
    form.whisperStore.store =
        VerifiedModelStore(w.home.path() / "whisper", models.manifest("whisper.bin", models.whisper, true));
    form.gigaAMStore.store =
        VerifiedModelStore(w.home.path() / "gigaam", models.manifest("gigaam.bin", models.gigaam, false));
    w.machine->parakeetHere = true;
    w.window->present();
    w.window->go(2);
    w.get<VeskButton>("transcription.models")->click();
    EXPECT_FALSE(w.get<QWidget>("transcription.model-list")->isHidden());

    w.get<VeskButton>("transcription.download.whisper")->click();
    // The default engine is not written.
    EXPECT_FALSE(TempHome::config()["transcription"].contains("local_engine"));
    EXPECT_TRUE(w.get<ChoiceCard>("transcription.engine.whisper")->isSelected());
    auto* status = w.get<QLabel>("transcription.download.status");
    ASSERT_TRUE(testbus::waitUntil([&] { return status->text().contains("% of about 550 MB"); })) << status->text().toStdString();
    EXPECT_TRUE(status->text().startsWith("downloading · "));
    EXPECT_FALSE(w.get<QProgressBar>("transcription.download.bar")->isHidden());
    EXPECT_EQ(w.get<QLabel>("setup.note")->text(), "The model is downloading. You can go on.");
    w.shot("setup-3-transcription-downloading");
    auto* whisperCard = w.get<ChoiceCard>("transcription.engine.whisper");
    ASSERT_TRUE(testbus::waitUntil([&] { return whisperCard->status().startsWith("ready · "); }))
        << whisperCard->status().toStdString();
    EXPECT_EQ(w.get<QLabel>("transcription.model-state")->text(), "Whisper large-v3-turbo · ready · 1 MB");
    EXPECT_TRUE(w.get<QProgressBar>("transcription.download.bar")->isHidden());

    // A file whose digest is not the expected one is refused and not kept,
    // and the engine whose model did not come is not chosen.
    w.get<VeskButton>("transcription.download.gigaam")->click();
    auto* gigaam = w.get<ChoiceCard>("transcription.engine.gigaam");
    ASSERT_TRUE(testbus::waitUntil([&] { return gigaam->status() == "couldn't download"; })) << gigaam->status().toStdString();
    EXPECT_EQ(form.gigaAMStore.store.bytesOnDisk(), 0);
    EXPECT_FALSE(gigaam->isSelected());
    EXPECT_TRUE(whisperCard->isSelected());
    EXPECT_FALSE(TempHome::config()["transcription"].contains("local_engine"));
    EXPECT_NE(TempHome::config()["transcription"].value("engine", ""), "gigaam");
    EXPECT_FALSE(w.get<VeskButton>("transcription.download.gigaam")->isHidden());
    EXPECT_EQ(w.get<QLabel>("transcription.model-state")->text(), "Whisper large-v3-turbo · ready · 1 MB");
}

// No connection: the model step's own attempt says so, and a press of
// Download (or of the card's Download…) is answered in the model line with
// what Settings says of a failed press: why, and what to do.
TEST(SetupWizard, ADownloadPressedWithoutAConnectionSaysWhyAndWhatToDo) {
    const QString own = "A Whisper model of your own (a ggml .bin file) can go at ";
    const QString found = "No connection, so Whisper large-v3-turbo couldn't download. It downloads by itself once the "
                          "computer is online. " + own;
    const QString answered = "No connection, so Whisper large-v3-turbo couldn't download. Press Download… again once "
                             "the computer is online. " + own;
    for (const char* button : {"transcription.retry", "transcription.download.whisper"}) {
        SCOPED_TRACE(button);
        Wizard w;
        auto& form = w.window->form();
        auto unreachable = w.models.manifest("whisper.bin");
        unreachable.downloadURL =
            "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::unusedPort()) + "/whisper.bin";
        form.whisperStore.store = VerifiedModelStore(w.home.path() / "models" / "whisper", unreachable);
        w.window->present();
        w.window->go(2);
        auto* line = w.get<QLabel>("transcription.model-state");
        ASSERT_TRUE(testbus::waitUntil([&] { return !form.anyLocalDownload() && line->text().startsWith(found); }))
            << line->text().toStdString();
        if (std::string(button) == "transcription.download.whisper") w.get<VeskButton>("transcription.models")->click();
        auto* pressed = w.get<VeskButton>(button);
        ASSERT_FALSE(pressed->isHidden());
        EXPECT_EQ(pressed->title(), "Download…");  // the button the answer names
        pressed->click();
        ASSERT_TRUE(testbus::waitUntil([&] { return !form.anyLocalDownload() && line->text().startsWith(answered); }))
            << line->text().toStdString();
        // The same words as Settings, from the same place.
        EXPECT_EQ(line->text().toStdString(), SetupTexts::downloadFailure(form.localModelStatus("whisper")));
        EXPECT_TRUE(line->text().contains("models/whisper/ggml-large-v3-turbo-q5_0.bin instead"))
            << line->text().toStdString();
        EXPECT_EQ(w.get<ChoiceCard>("transcription.engine.whisper")->status(), "no connection");
        if (std::string(button) == "transcription.retry") w.shot("setup-3-transcription-no-connection");
    }
}

TEST(SetupWizard, KeysAreCheckedBeforeTheyAreStored) {
    Wizard w;
    testsupport::LoopbackServer service;
    std::vector<std::string> seen;
    service.server().Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
        seen.push_back(req.get_header_value("x-api-key"));
        res.status = req.get_header_value("x-api-key") == "sk-ant-good" ? 200 : 401;
    });
    service.server().Get("/v2/transcript", [&](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    service.start();
    w.machine->checkKey = [&](const Credentials::Check& check) {
        Credentials::CheckSession session;
        session.anthropicBase = service.baseUrl();
        session.assemblyAIBase = service.baseUrl();
        return check.ask(session);
    };
    w.window->present();

    // The cloud mode without a key: the key line asks for one.
    w.window->go(2);
    w.get<ChoiceCard>("transcription.mode.cloud")->pick();
    EXPECT_FALSE(w.get<QWidget>("transcription.providers")->isHidden());
    EXPECT_EQ(w.get<QLabel>("transcription.key.status")->text(), "paste a key to switch this on");
    auto* cloudKey = w.get<QLineEdit>("transcription.key");
    cloudKey->setText("aai-key");
    Q_EMIT cloudKey->editingFinished();
    ASSERT_TRUE(testbus::waitUntil([&] {
        return w.get<QLabel>("transcription.key.status")->text() ==
               "the service answered 500 — nothing was saved; try again later";
    })) << w.get<QLabel>("transcription.key.status")->text().toStdString();
    EXPECT_FALSE(std::filesystem::exists(Config::keysDir() / "assemblyai"));
    w.get<ChoiceCard>("transcription.mode.local")->pick();
    EXPECT_FALSE(w.get<VeskSwitch>("transcription.cloud")->isOn());

    w.window->go(3);
    ASSERT_TRUE(testbus::waitUntil([&] { return w.window->form().summaryLooked(); }));
    w.get<ChoiceCard>("summary.key")->pick();
    auto* key = w.get<QLineEdit>("summary.key");
    EXPECT_FALSE(key->isHidden());
    key->setText("gsk_not-a-key");
    Q_EMIT key->editingFinished();
    EXPECT_TRUE(w.get<QLabel>("summary.key.status")->text().startsWith("That doesn't look like an Anthropic or OpenAI key."));
    EXPECT_TRUE(seen.empty());
    key->setText("sk-ant-bad");
    Q_EMIT key->editingFinished();
    ASSERT_TRUE(testbus::waitUntil([&] { return w.get<QLabel>("summary.key.status")->text() == "that key was refused"; }));
    key->setText(" sk-ant-good\n");
    Q_EMIT key->editingFinished();
    ASSERT_TRUE(testbus::waitUntil([&] { return TempHome::config()["summary"]["backend"] == "anthropic-api"; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"sk-ant-bad", "sk-ant-good"}));
    EXPECT_EQ(Config::secret(Config::keysDir() / "anthropic"), "sk-ant-good");
    // A found key is shown as such, and the free server was never chosen.
    settle();
    EXPECT_EQ(w.get<ChoiceCard>("summary.found")->title(), "Your Anthropic key works");
    EXPECT_TRUE(w.get<ChoiceCard>("summary.found")->isSelected());
}

// Each time the summaries step shows, it asks the local model server at
// the configured address again: one started while the user went back a step
// is seen, and can be chosen, with a model it has.
TEST(SetupWizard, TheSummariesStepAsksTheLocalServerEachTimeItShows) {
    Wizard w;
    const int port = testsupport::LoopbackServer::unusedPort();
    testsupport::LoopbackServer ollama;
    std::atomic<int> asked{0};
    ollama.server().Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content(R"({"models":[{"name":"llama3.2:3b","size":2000000000}]})", "application/json");
    });
    TempHome::writeConfig(R"({"summary": {"ollama_base_url": "http://127.0.0.1:)" + std::to_string(port) + R"("}})");
    auto& form = w.window->form();
    form.services.ollamaModels = askConfiguredServer;
    w.window->present();
    w.window->go(3);
    ASSERT_TRUE(testbus::waitUntil([&] { return form.summaryLooked(); }));
    settle();
    w.get<VeskButton>("summary.other")->click();
    auto* use = w.get<VeskButton>("summary.ollama.use");
    auto* install = w.get<QWidget>("summary.ollama.install");
    auto* detail = w.get<QLabel>("summary.ollama.detail");
    // Nothing answers there yet: the option offers installing it.
    EXPECT_TRUE(use->isHidden());
    EXPECT_FALSE(install->isHidden());
    EXPECT_EQ(detail->text(), "A model on this computer, so the text goes nowhere. Plainer results.");

    w.window->back()->click();
    ollama.start(port);
    w.window->primary()->click();
    EXPECT_EQ(w.window->step(), 3);
    ASSERT_TRUE(testbus::waitUntil([&] { return !use->isHidden(); })) << detail->text().toStdString();
    EXPECT_GE(asked.load(), 1);
    EXPECT_TRUE(install->isHidden());
    EXPECT_EQ(detail->text(), "It answers on this computer, with llama3.2:3b. The text goes nowhere.");
    screenshots::checkBothLooks(w.window.get(), "setup-4-summaries-ollama-answers", [&] {
        for (QWidget* up = use->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(use, 0, 40);
    });

    // Chosen: it writes the summaries with the model it has, and the page
    // shows it as what was found.
    use->click();
    settle();
    EXPECT_EQ(TempHome::config()["summary"]["backend"], "ollama");
    EXPECT_EQ(TempHome::config()["summary"]["ollama_model"], "llama3.2:3b");
    auto* found = w.get<ChoiceCard>("summary.found");
    EXPECT_FALSE(found->isHidden());
    EXPECT_TRUE(found->isSelected());
    EXPECT_EQ(found->title(), "Found Ollama");
    EXPECT_TRUE(use->isHidden());
    EXPECT_FALSE(form.chosenSummaryIsMissing());
    screenshots::checkBothLooks(w.window.get(), "setup-4-summaries-ollama");
}

TEST(SetupWizard, AccessWarningAndRefusals) {
    Wizard w;
    w.machine->tone = SetupPermissions::SystemAudioResult::silent();
    w.window->present();
    w.window->go(1);
    w.window->primary()->click();
    // A silent tone ends the pass; the next press asks for the rest without
    // a new tone, and then the page offers to go on, and warns.
    ASSERT_TRUE(testbus::waitUntil([&] { return w.machine->tones.load() == 1 && w.window->primary()->isEnabled(); }));
    EXPECT_EQ(w.title(), "Allow");
    EXPECT_EQ(w.machine->foldersAsked.load(), 0);
    w.window->primary()->click();
    EXPECT_EQ(w.machine->foldersAsked.load(), 1);
    EXPECT_EQ(w.title(), "Next");
    EXPECT_EQ(w.get<QLabel>("setup.note")->text(), "One thing left: system audio");
    EXPECT_EQ(w.machine->tones.load(), 1);
    w.window->primary()->click();
    EXPECT_FALSE(w.window->form().audioWarning()->isHidden());
    EXPECT_FALSE(w.window->primary()->isEnabled());
    w.shot("setup-2-access-warning");
    w.get<VeskButton>("access.warning.back")->click();
    EXPECT_TRUE(w.window->form().audioWarning()->isHidden());
    EXPECT_EQ(w.window->step(), 1);
    w.window->primary()->click();
    w.get<VeskButton>("access.warning.continue")->click();
    EXPECT_EQ(w.window->step(), 2);

    // While a recording runs the tone is not played.
    w.window->isRecording = [] { return true; };
    w.window->reload();
    w.window->go(1);
    w.get<VeskButton>("access.system-audio.action")->click();
    EXPECT_EQ(w.machine->tones.load(), 1);
    EXPECT_TRUE(w.window->findChild<QLabel*>()->parentWidget() != nullptr);
    bool refusal = false;
    for (auto* l : w.window->findChildren<QLabel*>())
        refusal |= l->text().startsWith("not while a recording is running — the test tone");
    EXPECT_TRUE(refusal);
    // The check waits for the recording too.
    w.window->go(6);
    w.window->primary()->click();
    EXPECT_EQ(w.get<QLabel>("check.status")->text(), "A recording is running. The check can wait until it ends.");
}

TEST(SetupWizard, CheckFailuresAndPuttingOff) {
    Wizard w;
    w.machine->microphone = static_cast<int>(State::granted);
    w.models.install(w.window->form());
    w.machine->capture = [](std::stop_token) { return std::vector<float>(16000, 0.001f); };
    w.window->present();
    w.window->go(6);
    w.window->primary()->click();
    ASSERT_TRUE(testbus::waitUntil([&] { return w.title() == "Check again"; }));
    EXPECT_EQ(w.get<QLabel>("check.status")->text(),
              "Nothing heard. Check which microphone the computer is using and try again.");
    EXPECT_TRUE(w.window->skip()->isVisible());

    w.machine->capture = [](std::stop_token) { return std::vector<float>(16000, 0.3f); };
    w.machine->transcribe = [](const std::string&) { return std::string("  "); };
    w.window->primary()->click();
    ASSERT_TRUE(testbus::waitUntil([&] { return w.title() == "Check again"; }));
    EXPECT_TRUE(w.get<QLabel>("check.status")->text().startsWith("Heard something, but no words came of it."));

    // A capture that is still listening is cancelled by moving away.
    w.machine->capture = [](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw platform::CancelledError();
        return std::vector<float>{};
    };
    w.window->primary()->click();
    EXPECT_EQ(w.title(), "Checking…");
    w.window->back()->click();
    EXPECT_EQ(w.window->form().checkPhase().kind, SetupForm::CheckPhase::Kind::ready);
    w.window->go(6);
    EXPECT_EQ(w.title(), "Start the check");

    // The close button puts setup off; it never completes it.
    w.window->close();
    EXPECT_FALSE(SetupState::completedVersion(SetupState::path()));
    std::ifstream state(SetupState::path());
    EXPECT_TRUE(Json::parse(state).contains("postponed_at"));
    EXPECT_EQ(w.finished, 1);
    EXPECT_EQ(w.completed, 0);
    // Skip on the last step completes setup without a check, and the wizard
    // does not open at the next start.
    w.window->present();
    w.window->skip()->click();
    EXPECT_EQ(w.completed, 1);
    EXPECT_EQ(SetupState::completedVersion(SetupState::path()), SetupState::currentVersion);
    EXPECT_FALSE(SetupState::opensAtLaunch(std::chrono::system_clock::now(), SetupState::path()));
}

// A check whose engine has no model to transcribe with has not worked: it
// says why, offers "Check again" (which asks for the model again) and
// "Skip"; "Done" comes only after words were heard, and completes setup.
TEST(SetupWizard, ACheckThatCouldNotTranscribeOffersCheckAgainAndSkip) {
    Wizard w;
    w.machine->microphone = static_cast<int>(State::granted);
    auto& form = w.window->form();
    // No connection: nothing answers where the model comes from.
    auto unreachable = w.models.manifest("whisper.bin");
    unreachable.downloadURL =
        "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::unusedPort()) + "/whisper.bin";
    form.whisperStore.store = VerifiedModelStore(w.home.path() / "models" / "whisper", unreachable);
    int transcribed = 0;
    w.machine->transcribe = [&](const std::string&) {
        ++transcribed;
        return std::string("hello there");
    };
    w.window->present();
    w.window->go(6);
    w.window->primary()->click();
    using Kind = SetupForm::CheckPhase::Kind;
    ASSERT_TRUE(testbus::waitUntil([&] { return form.checkPhase().kind == Kind::finished; }));
    EXPECT_FALSE(form.checkPhase().worked);
    EXPECT_EQ(w.title(), "Check again");
    EXPECT_TRUE(w.window->skip()->isVisible());
    const QString status = w.get<QLabel>("check.status")->text();
    EXPECT_TRUE(status.startsWith("The microphone works, but nothing could be transcribed. No connection, so Whisper "
                                  "large-v3-turbo couldn't download."))
        << status.toStdString();
    EXPECT_TRUE(w.get<QLabel>("check.words")->isHidden());
    EXPECT_EQ(transcribed, 0);
    w.shot("setup-7-check-no-model");

    // Online again: the next check fetches the model and transcribes.
    w.models.use(form, w.home.path() / "models");
    w.window->primary()->click();
    ASSERT_TRUE(testbus::waitUntil([&] { return w.title() == "Done"; })) << w.get<QLabel>("check.status")->text().toStdString();
    EXPECT_TRUE(form.checkPhase().worked);
    EXPECT_EQ(transcribed, 1);
    EXPECT_FALSE(w.window->skip()->isVisible());
    EXPECT_EQ(w.get<QLabel>("check.words")->text(), "hello there");
    w.window->primary()->click();
    EXPECT_EQ(w.completed, 1);
    EXPECT_EQ(SetupState::completedVersion(SetupState::path()), SetupState::currentVersion);
    EXPECT_FALSE(SetupState::opensAtLaunch(std::chrono::system_clock::now(), SetupState::path()));
}

// One press of "Allow" walks every grant in turn: the microphone, the test
// tone, the calendar folder's picker (a cancel moves on) and the login item,
// registered where this copy can start at login. The footer offers "Allow"
// until all are settled; while a recording runs the tone and the login item
// wait, so "Allow" stays until the recording is over.
TEST(SetupWizard, AllowWalksTheMicrophoneToneCalendarFolderAndLoginItem) {
    struct Case {
        const char* what;
        bool chooseFolder;
        bool installed;
        bool recording;
    };
    const std::vector<Case> cases{
        {"a folder chosen, an installed copy", true, true, false},
        {"the picker cancelled, a bare build", false, false, false},
        {"a recording running", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Before the window, which asks them until it goes.
        std::optional<AppBundle> bundle;
        bool recording = c.recording;
        Wizard w;
        auto& form = w.window->form();
        if (c.installed) {
            const fs::path prefix = w.home.path() / "prefix";
            fs::create_directories(prefix / "bin");
            fs::create_directories(prefix / "share/applications");
            std::ofstream(prefix / "bin/scribwell") << "#!/bin/sh\n";
            std::ofstream(prefix / "share/applications/scribwell.desktop") << "[Desktop Entry]\n";
            bundle = Runtime::bundleOf(prefix / "bin/scribwell");
            ASSERT_TRUE(bundle);
        }
        form.services.loginItemState = [&] { return LoginItem::status(bundle.has_value()); };
        form.services.registerLoginItem = [&] { return LoginItem::registerItem(bundle, bundle.has_value()); };
        if (c.chooseFolder) {
            fs::create_directories(w.home.path() / "Calendars");
            w.machine->folderToChoose = w.home.path() / "Calendars";
        }
        w.window->isRecording = [&] { return recording; };
        w.window->present();
        w.window->go(1);
        EXPECT_EQ(w.title(), "Allow");

        w.window->primary()->click();
        ASSERT_TRUE(testbus::waitUntil([&] { return w.machine->foldersAsked.load() == 1 && w.window->primary()->isEnabled(); }));
        EXPECT_EQ(w.machine->tones.load(), c.recording ? 0 : 1);
        EXPECT_EQ(TempHome::config().value("calendar_folder", ""), c.chooseFolder ? "~/Calendars" : "");
        // The login item is not changed while a recording runs.
        EXPECT_EQ(fs::exists(LoginItem::entryPath()), c.installed && !c.recording);
        if (c.recording) {
            // The tone and the login item are left; a press asks nothing else again.
            EXPECT_EQ(w.title(), "Allow");
            w.window->primary()->click();
            EXPECT_EQ(w.machine->tones.load(), 0);
            EXPECT_EQ(w.machine->foldersAsked.load(), 1);
            EXPECT_EQ(w.title(), "Allow");
            recording = false;
            w.window->primary()->click();
            ASSERT_TRUE(testbus::waitUntil([&] { return w.machine->tones.load() == 1 && w.window->primary()->isEnabled(); }));
            EXPECT_EQ(w.machine->foldersAsked.load(), 1);
        }
        EXPECT_EQ(fs::exists(LoginItem::entryPath()), c.installed);
        if (c.installed) {
            EXPECT_NE(testsupport::readText(LoginItem::entryPath()).find("Exec=" + bundle->executable.string()),
                      std::string::npos);
        }
        EXPECT_EQ(w.title(), "Next");
        EXPECT_EQ(w.get<QLabel>("setup.note")->text(), "Everything Vesk needs is granted.");
        if (c.installed && !c.recording) w.shot("setup-2-access-all-asked");
        w.window->primary()->click();
        EXPECT_EQ(w.window->step(), 2);
        EXPECT_EQ(w.machine->foldersAsked.load(), 1);
        // Opened among the other grants, the chooser says what it is for.
        EXPECT_EQ(w.machine->folderTitles,
                  std::vector<std::string>{"Choose the folder with your calendar files (.ics)"});
    }
}

// The folder chooser as the form opens it: its title says what the folder
// is for, and its button uses the folder shown.
TEST(SetupForm, TheFolderChooserSaysWhatTheFolderIsFor) {
    InHome home;
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    SetupServices::configureFolderDialog(dialog, home.home.path(), "Choose the folder with your calendar files (.ics)",
                                         "Use folder");
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Choose the folder with your calendar files (.ics)");
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept).toStdString(), "Use folder");
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    EXPECT_EQ(std::filesystem::path(dialog.directory().absolutePath().toStdString()), home.home.path());
    screenshots::saveBothLooks(&dialog, "setup-calendar-folder-chooser");
}

TEST(SetupForm, LiveModelDownloadIsCancelledBySwitchingOff) {
    InHome home;
    ModelServer models;
    home.machine->liveDownload = [&](const std::function<void(double)>& progress, std::stop_token stop) {
        httplib::Client client("127.0.0.1", models.server.port());
        size_t received = 0;
        client.Get("/live.bin", [&](const char*, size_t n) {
            received += n;
            progress(std::min(0.99, received / 600000.0));
            return !stop.stop_requested();
        });
        if (stop.stop_requested()) throw platform::CancelledError();
    };
    SettingsWindow window(servicesFor(home.machine));
    auto* live = find<VeskSwitch>(&window, "transcription.live");
    auto* status = find<QLabel>(&window, "transcription.live.status");
    EXPECT_EQ(status->text(), "optional");
    live->click();
    // On while its model comes; written once it is there.
    EXPECT_TRUE(live->isOn());
    EXPECT_FALSE(TempHome::config().contains("live_transcription"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith("downloading — "); }, 8000))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().endsWith("% of about 600 MB"));
    EXPECT_TRUE(window.setup().liveDownloading());
    live->click();
    EXPECT_FALSE(TempHome::config().contains("live_transcription"));  // removed, not set to false
    EXPECT_EQ(status->text(), "optional");
    EXPECT_FALSE(window.setup().liveDownloading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return models.liveCancelled.load(); }, 8000));
    settle();
    EXPECT_EQ(status->text(), "optional");
}

TEST(SetupWizard, SettingsShowWhatTheWizardChose) {
    Wizard w;
    w.machine->microphone = static_cast<int>(State::granted);
    w.machine->parakeetHere = true;
    SetupState::rememberSystemAudioHeard(std::chrono::system_clock::now(), SetupState::path());
    ASSERT_TRUE(Config::update({"dictation", "key"}, "left_option"));
    w.window = std::make_unique<SetupWindow>(servicesFor(w.machine));  // one that knows the tone was heard
    w.window->present();
    w.window->primary()->click();

    // Everything recording needs is granted: "Allow" asks only for the
    // calendar folder (cancelled), then the page goes on.
    EXPECT_EQ(w.title(), "Allow");
    EXPECT_EQ(w.get<QLabel>("setup.note")->text(), "Everything Vesk needs is granted.");
    w.window->primary()->click();
    EXPECT_EQ(w.machine->foldersAsked.load(), 1);
    EXPECT_EQ(w.machine->tones.load(), 0);
    EXPECT_EQ(w.title(), "Next");
    w.shot("setup-2-access-granted");
    w.window->primary()->click();
    EXPECT_EQ(w.window->step(), 2);
    EXPECT_EQ(w.machine->foldersAsked.load(), 1);

    // "On this computer" stands chosen; going on writes it down.
    EXPECT_TRUE(w.get<ChoiceCard>("transcription.mode.local")->isSelected());
    EXPECT_FALSE(TempHome::config().contains("transcription"));
    w.window->primary()->click();
    const auto stored = w.window->form().services.storedTranscription();
    EXPECT_FALSE(stored.cloud);
    EXPECT_TRUE(stored.local);
    EXPECT_EQ(TempHome::config()["transcription"]["engine"], stored.localEngine);

    // Summaries set up later: nothing is chosen for them.
    ASSERT_TRUE(testbus::waitUntil([&] { return w.window->form().summaryLooked(); }));
    w.get<ChoiceCard>("summary.later")->pick();
    EXPECT_FALSE(TempHome::config()["summary"].contains("backend"));

    // The dictation key is named as the dictation pane names it.
    w.window->go(5);
    EXPECT_TRUE(w.get<ChoiceCard>("dictation.on")->detail().contains("“Left Alt”"))
        << w.get<ChoiceCard>("dictation.on")->detail().toStdString();

    SettingsWindow settings(servicesFor(w.machine));
    settings.present();
    ASSERT_TRUE(testbus::waitUntil([&] { return settings.setup().summaryLooked(); }));
    settle();
    EXPECT_FALSE(find<VeskSwitch>(&settings, "transcription.cloud")->isOn());
    EXPECT_TRUE(find<VeskSwitch>(&settings, "transcription.local")->isOn());
    for (auto* card : settings.findChildren<ChoiceCard*>())
        if (card->objectName().startsWith("summary.card.")) {
            EXPECT_FALSE(card->isSelected()) << card->objectName().toStdString();
        }
}
