// Settings and the wizard offer only what can run here, and every choice
// they show is the one stored: an engine whose model is not here is chosen
// once it is, dictation is offered with a model to listen with, the live
// transcript says what it needs, and the automatic-recording triggers show
// what is in force.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "Screenshots.h"
#include "SettingsFixture.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskSwitch.h"
#include "scribwell/windows/Settings/SettingsWindow.h"
#include "scribwell/windows/Settings/SetupWindow.h"

using namespace settingstest;

namespace {

struct ChoicesSettings : InHome {
    LocalModels models;
    std::unique_ptr<SettingsWindow> window;
    ChoicesSettings() {
        window = std::make_unique<SettingsWindow>(servicesFor(machine));
        models.use(window->setup(), home.path() / "models");
        window->resize(700, 760);
    }
    template <class T>
    T* inSetup(const QString& name) {
        return find<T>(window->setup().view(), name);
    }
    template <class T>
    T* inAdvanced(const QString& name) {
        return find<T>(window->findChild<QWidget*>("settings.advanced"), name);
    }
};

TEST(OfferedChoices, AnEngineWhoseModelIsNotHereIsChosenOnlyOnceItIs) {
    ChoicesSettings w;
    // No download brings Parakeet's model here.
    w.machine->fetchParakeet = [](std::stop_token) {
        throw UnpublishedModel::Missing(UnpublishedModel::Which::parakeetV3);
    };
    w.window->present();
    settle();
    auto* parakeet = w.inSetup<ChoiceCard>("transcription.engine.parakeet");
    auto* whisper = w.inSetup<ChoiceCard>("transcription.engine.whisper");
    EXPECT_EQ(parakeet->status(), "not published for this computer");
    EXPECT_TRUE(whisper->isSelected());

    // "Download…" and the card itself both try, and leave the choice as it was.
    for (const bool byButton : {true, false}) {
        SCOPED_TRACE(byButton ? "Download…" : "the card");
        if (byButton)
            w.inSetup<VeskButton>("transcription.download.parakeet")->click();
        else
            parakeet->pick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window->setup().parakeetDownloading(); }, 5000));
        settle();
        const auto stored = TempHome::config().value("transcription", nlohmann::json::object());
        EXPECT_NE(stored.value("engine", ""), "parakeet");
        EXPECT_NE(stored.value("local_engine", ""), "parakeet");
        EXPECT_FALSE(parakeet->isSelected());
        EXPECT_TRUE(whisper->isSelected());
        EXPECT_EQ(parakeet->status(), "not published for this computer");
        EXPECT_FALSE(w.inSetup<VeskButton>("transcription.download.parakeet")->isHidden());
    }
    screenshots::saveBothLooks(w.inSetup<QWidget>("transcription.local-options"), "settings-parakeet-not-chosen");

    // A supplied copy in place: the same button chooses it at once.
    w.machine->parakeetHere = true;
    w.window->setup().refresh();
    w.inSetup<VeskButton>("transcription.download.parakeet")->click();
    EXPECT_EQ(TempHome::config()["transcription"]["local_engine"], "parakeet");
    EXPECT_TRUE(parakeet->isSelected());
    EXPECT_EQ(parakeet->status(), "ready");
}

struct ChoicesWizard : InHome {
    LocalModels models;
    std::unique_ptr<SetupWindow> window;
    ChoicesWizard() {
        window = std::make_unique<SetupWindow>(servicesFor(machine));
        models.use(window->form(), home.path() / "models");
        models.install(window->form());
    }
    template <class T>
    T* get(const QString& name) {
        return find<T>(window.get(), name);
    }
};

TEST(OfferedChoices, TheWizardOffersDictationOnlyWithAModelToListenWith) {
    ChoicesWizard w;
    w.machine->dictationHere = false;
    w.window->present();
    w.window->go(5);
    settle();
    // The first visit, which turns dictation on where it can run, leaves it off.
    EXPECT_FALSE(TempHome::config().contains("dictation"));
    auto* on = w.get<ChoiceCard>("dictation.on");
    EXPECT_TRUE(on->detail().startsWith("Needs the Parakeet v3 model, which is not published for this computer: it runs "
                                        "only from a copy you put in ~/.local/share/Brookvoice/Models."))
        << on->detail().toStdString();
    EXPECT_EQ(on->status(), "needs a supplied model");
    EXPECT_FALSE(on->acceptsSelection());
    on->pick();
    EXPECT_FALSE(TempHome::config().contains("dictation"));
    EXPECT_TRUE(w.get<ChoiceCard>("dictation.off")->isSelected());
    screenshots::saveBothLooks(w.window.get(), "setup-6-dictation-without-model");

    // With the model in place it is offered as before.
    w.machine->dictationHere = true;
    w.window->form().refresh();
    EXPECT_TRUE(on->acceptsSelection());
    EXPECT_TRUE(on->detail().startsWith("Hold the key"));
    on->pick();
    EXPECT_EQ(TempHome::config()["dictation"]["enabled"], true);
}

TEST(OfferedChoices, SettingsShowTheRecordingTriggersTheWizardLeftInForce) {
    ChoicesWizard w;
    w.window->present();
    w.window->go(4);
    w.get<ChoiceCard>("record.manual")->pick();
    EXPECT_EQ(TempHome::config()["auto_record"]["enabled"], false);
    w.window.reset();

    // Settings, on the same home.
    SettingsWindow window(servicesFor(w.machine));
    window.resize(700, 760);
    window.present();
    settle();
    auto* setup = window.setup().view();
    auto* advanced = window.findChild<QWidget*>("settings.advanced");
    EXPECT_FALSE(find<VeskSwitch>(setup, "auto-record")->isOn());
    // The triggers are off while automatic recording is, and say why; what
    // the file holds for them is kept.
    for (const char* trigger : {"auto_record.mic_activity", "auto_record.ask_first"}) {
        SCOPED_TRACE(trigger);
        auto* toggle = find<VeskSwitch>(advanced, trigger);
        EXPECT_FALSE(toggle->isOn());
        EXPECT_FALSE(toggle->isEnabled());
        auto* note = find<QLabel>(advanced, QString::fromLatin1(trigger) + ".off");
        EXPECT_FALSE(note->isHidden());
        EXPECT_EQ(note->text(), "Not in force: “Record meetings automatically” is off.");
    }
    EXPECT_FALSE(TempHome::config()["auto_record"].contains("mic_activity"));
    // The recording limits that hold for every recording stay as they are.
    EXPECT_TRUE(find<QWidget>(advanced, "auto_record.max_duration_minutes")->isEnabled());
    window.choosePage(1);
    settle();
    auto* triggers = find<VeskSwitch>(advanced, "auto_record.mic_activity")->parentWidget()->parentWidget();
    screenshots::saveBothLooks(triggers, "settings-advanced-trigger-off");

    // Automatic recording back on: the triggers show their values again.
    find<VeskSwitch>(setup, "auto-record")->click();
    window.refresh();
    EXPECT_TRUE(find<VeskSwitch>(advanced, "auto_record.mic_activity")->isOn());
    EXPECT_TRUE(find<VeskSwitch>(advanced, "auto_record.mic_activity")->isEnabled());
    EXPECT_TRUE(find<QLabel>(advanced, "auto_record.mic_activity.off")->isHidden());
}

}  // namespace
