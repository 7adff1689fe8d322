#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QTableWidget>
#include <X11/keysym.h>

#include "Screenshots.h"
#include "ViewsFixture.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/windows/Controls/AccessRow.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskToggle.h"
#include "scribwell/windows/DictationViews/DictationDictionaryEditor.h"
#include "scribwell/windows/DictationViews/DictationSettingsPane.h"

using namespace scribwell;
using namespace viewstest;
using Kind = DictationController::Status::Kind;

namespace {

nlohmann::json dictationConfig() {
    auto c = TempHome::config();
    return c.contains("dictation") ? c["dictation"] : nlohmann::json::object();
}

nlohmann::json dictionaryFile() {
    std::ifstream in(DictationDictionary::defaultFile());
    if (!in) return nlohmann::json();
    return nlohmann::json::parse(in, nullptr, false);
}

// The variables in force, with a mirror of the speech package's models
// named (a closed port: nothing is fetched in these tests) or with none.
platform::Environment::Map modelMirror(bool named) {
    auto map = platform::Environment::snapshot();
    map.erase("REGISTRY_URL");
    map.erase("MODEL_REGISTRY_URL");
    if (named) map["REGISTRY_URL"] = "http://127.0.0.1:9";
    return map;
}

// A home whose GigaAM runner library is `library` (none: one that isn't there).
Home homeWithRunner(const std::filesystem::path& home, std::optional<std::string> library) {
    return Home{home, Home::Environment{{"SCRIBWELL_GIGAAM_LIBRARY", library.value_or((home / "libtranscribe.so").string())}},
                false, nullptr};
}

bool itemEnabled(VeskPopUp* popup, int index) {
    auto* model = qobject_cast<QStandardItemModel*>(popup->model());
    return model && model->item(index) && model->item(index)->isEnabled();
}

void press(QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers mods = {}, unsigned keysym = 0) {
    QKeyEvent e(type, key, mods, 0, keysym, 0);
    QApplication::sendEvent(to, &e);
}

TEST(DictationSettingsPane, StatusLines) {
    interface_language::Scope english(InterfaceLanguage::english);
    const DictationKey key = DictationKey::standard();
    using D = DictationSettingsPane::Description;
    struct Case {
        DictationController::Status status;
        D want;
    };
    const Case cases[] = {
        {{Kind::loading, std::nullopt, {}}, {"Loading the speech model…", false, false}},
        {{Kind::loading, 0.5, {}}, {"Downloading the speech model: 50%", false, false}},
        {{Kind::loading, 0.999, {}}, {"Downloading the speech model: 99%", false, false}},
        {{Kind::failed, std::nullopt, "disk full"}, {"The speech model did not load: disk full", false, true}},
        // A model that is not published for this computer: where a supplied copy goes, and nothing else.
        {{Kind::failed, std::nullopt, UnpublishedModel::englishSentence(UnpublishedModel::Which::parakeetV3)},
         {QString::fromStdString(UnpublishedModel::englishSentence(UnpublishedModel::Which::parakeetV3)), false, true}},
        {{Kind::off, std::nullopt, {}}, {"", false, false}},
        {{Kind::needsMicrophone, std::nullopt, {}}, {"Waiting for the microphone.", false, false}},
        {{Kind::needsAccessibility, std::nullopt, {}}, {"Waiting for keyboard access.", false, false}},
        // Where the controller knows why keys can't be watched, its words are shown.
        {{Kind::needsAccessibility, std::nullopt, "Dictation needs an X11 session."},
         {"Dictation needs an X11 session.", false, false}},
        {{Kind::ready, std::nullopt, {}}, {"Ready. Hold " + QString::fromStdString(key.title()) + " and speak.", true, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(DictationSettingsPane::describe(c.status, key), c.want) << c.want.text.toStdString();

    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(DictationSettingsPane::describe({Kind::loading, 0.25, {}}, key).text, QStringLiteral("Скачивается модель: 25%"));
    EXPECT_EQ(DictationSettingsPane::describe(
                  {Kind::failed, std::nullopt, UnpublishedModel::englishSentence(UnpublishedModel::Which::parakeetV3)}, key)
                  .text.toStdString(),
              UnpublishedModel::sentence(UnpublishedModel::Which::parakeetV3));
}

TEST(DictationSettingsPane, ControlsWriteTheirSettingsAndDefaultsRemoveThem) {
    InHome home;
    // Parakeet can come from a mirror of the models, so dictation can be switched on.
    platform::Environment::Scope mirror(modelMirror(true));
    DictationSettingsPane pane;
    QWidget* view = pane.view();
    view->show();
    // Before a controller is attached the line follows the setting.
    EXPECT_FALSE(pane.status()->isVisible());

    pane.enabled()->click();
    EXPECT_EQ(dictationConfig()["enabled"], true);
    EXPECT_TRUE(pane.status()->isVisible());
    EXPECT_EQ(pane.status()->text().toStdString(), "Loading the speech model…");
    EXPECT_FALSE(pane.retry()->isVisible());
    pane.enabled()->click();
    EXPECT_FALSE(dictationConfig().contains("enabled"));  // false is the default

    pane.historyEnabled()->click();
    EXPECT_EQ(dictationConfig()["history"], false);
    pane.historyEnabled()->click();
    EXPECT_FALSE(dictationConfig().contains("history"));
    pane.barEnabled()->click();
    EXPECT_EQ(dictationConfig()["bar"], false);

    struct Pick {
        VeskPopUp* popup;
        int index;
        const char* key;
        std::optional<std::string> stored;
    };
    const Pick picks[] = {
        {pane.enginePopup(), 1, "engine", "gigaam"},        {pane.enginePopup(), 0, "engine", std::nullopt},
        {pane.meetingPopup(), 1, "meeting_mic", "include"}, {pane.meetingPopup(), 0, "meeting_mic", std::nullopt},
        {pane.cleanupPopup(), 4, "cleanup", "ollama"},      {pane.cleanupPopup(), 1, "cleanup", "claude-cli"},
        {pane.cleanupPopup(), 0, "cleanup", std::nullopt},
    };
    for (const auto& p : picks) {
        p.popup->setCurrentIndex(p.index);
        Q_EMIT p.popup->activated(p.index);
        if (p.stored)
            EXPECT_EQ(dictationConfig()[p.key], *p.stored) << p.key;
        else
            EXPECT_FALSE(dictationConfig().contains(p.key)) << p.key;
    }

    int opened = 0;
    pane.onShowHistory = [&] { ++opened; };
    view->findChild<VeskButton*>(QStringLiteral("dictation.showHistory"))->click();
    EXPECT_EQ(opened, 1);

    // A change made elsewhere shows at once.
    Config::update(Config::Key::dictationCleanup, std::string("claude-cli"));
    Config::update(Config::Key::dictationHistory, false);
    EXPECT_EQ(pane.cleanupPopup()->currentData().toString(), QStringLiteral("claude-cli"));
    EXPECT_TRUE(pane.cleanupNote()->text().contains("5 to 20 seconds"));
    EXPECT_FALSE(pane.historyEnabled()->isOn());
    // A stored value no item carries leaves the pop-up as it was.
    TempHome::writeConfig(R"({"dictation": {"engine": "whisper", "cleanup": "claude-cli"}})");
    Config::update(Config::Key::dictationBar, true);
    EXPECT_EQ(pane.enginePopup()->currentData().toString(), QStringLiteral("parakeet"));
}

// Neither model can run in a fresh home here: Parakeet's is not published for
// this computer and GigaAM's runner library is not installed. Each says why
// and what helps, can't be chosen, and dictation can't be switched on until
// the chosen model runs.
TEST(DictationSettingsPane, OffersOnlyTheModelsThatRunHere) {
    InHome home;
    platform::Environment::Scope noMirror(modelMirror(false));
    Home::Scope noRunner(homeWithRunner(home.home.path(), std::nullopt));
    DictationSettingsPane pane;
    auto* scroller = SetupLayout::scroller(pane.view());
    scroller->resize(700, 1700);
    scroller->show();
    VeskPopUp* models = pane.enginePopup();
    ASSERT_EQ(models->count(), 2);
    EXPECT_EQ(models->itemText(0).toStdString(), "Parakeet (model not on this computer)");
    EXPECT_EQ(models->itemText(1).toStdString(), "GigaAM (Russian only) (needs its runner library)");
    EXPECT_FALSE(itemEnabled(models, 0));
    EXPECT_FALSE(itemEnabled(models, 1));
    const std::string parakeetWhy = UnpublishedModel::sentence(UnpublishedModel::Which::parakeetV3);
    EXPECT_EQ(models->itemData(0, Qt::ToolTipRole).toString().toStdString(), parakeetWhy);
    const QString note = pane.engineNote()->text();
    EXPECT_TRUE(pane.engineNote()->isVisible());
    EXPECT_TRUE(note.contains(QString::fromStdString(parakeetWhy))) << note.toStdString();
    EXPECT_TRUE(note.contains("GigaAM needs its runner library")) << note.toStdString();
    EXPECT_TRUE(note.contains("SCRIBWELL_GIGAAM_LIBRARY")) << note.toStdString();

    // The switch can't be turned on, and the line under it says what it needs.
    EXPECT_FALSE(pane.enabled()->isEnabled());
    EXPECT_TRUE(pane.switchNote()->isVisible());
    EXPECT_TRUE(pane.switchNote()->text().startsWith("Dictation needs a speech model that runs on this computer"));
    pane.enabled()->click();
    EXPECT_FALSE(dictationConfig().contains("enabled"));
    EXPECT_FALSE(pane.enabled()->isOn());
    screenshots::checkBothLooks(scroller, "dictation-settings-no-model", [&] { pane.refresh(); });

    // Switched on elsewhere (by hand in config.json): it can be switched off,
    // and the status line says why the chosen model doesn't run.
    TempHome::writeConfig(R"({"dictation": {"enabled": true}})");
    pane.refresh();
    EXPECT_TRUE(pane.enabled()->isEnabled());
    EXPECT_FALSE(pane.switchNote()->isVisible());
    EXPECT_EQ(pane.status()->text().toStdString(), parakeetWhy);
    pane.enabled()->click();
    EXPECT_FALSE(dictationConfig().contains("enabled"));

    {
        // A mirror of the models brings Parakeet's on first use: it is offered.
        platform::Environment::Scope mirror(modelMirror(true));
        pane.refresh();
        EXPECT_EQ(models->itemText(0).toStdString(), "Parakeet");
        EXPECT_TRUE(itemEnabled(models, 0));
        EXPECT_TRUE(pane.enabled()->isEnabled());
        EXPECT_FALSE(pane.engineNote()->text().contains(QString::fromStdString(parakeetWhy)));
    }

    // GigaAM's runner library loads: GigaAM is offered, and choosing it lets
    // dictation be switched on.
    Home::Scope runner(homeWithRunner(home.home.path(), STAND_IN_RUNNER));
    pane.refresh();
    EXPECT_EQ(models->itemText(1).toStdString(), "GigaAM (Russian only)");
    EXPECT_TRUE(itemEnabled(models, 1));
    EXPECT_FALSE(pane.enabled()->isEnabled());
    EXPECT_TRUE(pane.switchNote()->text().startsWith("The chosen speech model can't run on this computer"));
    models->setCurrentIndex(1);
    Q_EMIT models->activated(1);
    EXPECT_EQ(dictationConfig()["engine"], "gigaam");
    EXPECT_TRUE(pane.enabled()->isEnabled());
    EXPECT_FALSE(pane.switchNote()->isVisible());
    pane.enabled()->click();
    EXPECT_EQ(dictationConfig()["enabled"], true);
    screenshots::checkBothLooks(scroller, "dictation-settings-gigaam-only", [&] { pane.refresh(); });
    delete scroller;
}

TEST(DictationSettingsPane, FollowsTheControllersStatus) {
    InHome home;
    ScriptedDictation dictation(home.home.path() / "d", nullptr);
    DictationSettingsPane pane;
    pane.keyboardAccess = [&] { return dictation.keyboard; };
    pane.view()->show();
    pane.setController(dictation.controller.get());
    dictation.enable(false);
    ASSERT_TRUE(testbus::waitUntil([&] { return pane.status()->text().startsWith("Ready."); }));
    EXPECT_EQ(pane.keyboardRow()->markSymbol(), QStringLiteral("checkmark.circle"));

    // No keyboard access: the controller's status shows and the row asks.
    dictation.keyboard = false;
    dictation.controller->settle();
    EXPECT_EQ(pane.status()->text().toStdString(), "Waiting for keyboard access.");
    EXPECT_TRUE(pane.keyboardRow()->button()->isVisible());

    // A model that does not load: the reason in orange and a retry, which loads again.
    dictation.keyboard = true;
    dictation.recognizer->failPrepare = true;
    dictation.controller->loadRecognizer();
    ASSERT_TRUE(testbus::waitUntil([&] { return pane.retry()->isVisible(); }));
    EXPECT_TRUE(pane.status()->text().contains("no model here"));
    dictation.recognizer->failPrepare = false;
    pane.retry()->click();
    ASSERT_TRUE(testbus::waitUntil([&] { return pane.status()->text().startsWith("Ready."); }));
    EXPECT_FALSE(pane.retry()->isVisible());
}

TEST(DictationSettingsPane, KeyCapture) {
    InHome home;
    DictationSettingsPane pane;
    QWidget* view = pane.view();
    view->show();
    const auto standardTitle = QString::fromStdString(DictationKey::standard().title());
    EXPECT_EQ(pane.keyName()->text(), standardTitle);
    EXPECT_EQ(pane.keyChange()->title().toStdString(), "Change…");

    pane.keyChange()->click();
    ASSERT_TRUE(pane.capturing());
    EXPECT_EQ(pane.keyName()->text().toStdString(), "Press a key or a combination…");
    EXPECT_EQ(pane.keyChange()->title().toStdString(), "Cancel");
    EXPECT_TRUE(pane.keyHint()->text().startsWith("Hold it for as long as you speak."));

    // A plain letter types: refused, and capture goes on.
    press(view, QEvent::KeyPress, Qt::Key_A);
    EXPECT_TRUE(pane.capturing());
    EXPECT_EQ(pane.keyHint()->text(), DictationSettingsPane::words(DictationKeyCapture::Refusal::typingKey));
    // Ctrl+Alt+Space is taken, and capture ends.
    press(view, QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(pane.capturing());
    const DictationKey chord{49, {DictationKey::Modifiers::control | DictationKey::Modifiers::option}, std::nullopt};
    EXPECT_EQ(dictationConfig()["key"], chord.rawValue());
    EXPECT_EQ(pane.keyName()->text().toStdString(), chord.title());
    EXPECT_TRUE(pane.keyHint()->isHidden());

    // Right Super alone, pressed and let go, is the standard key: the setting goes.
    pane.keyChange()->click();
    press(view, QEvent::KeyPress, Qt::Key_Meta, Qt::MetaModifier, XK_Super_R);
    EXPECT_TRUE(pane.capturing());
    press(view, QEvent::KeyRelease, Qt::Key_Meta, {}, XK_Super_R);
    EXPECT_FALSE(pane.capturing());
    EXPECT_FALSE(dictationConfig().contains("key"));

    // Left Control alone is taken, with a warning about shortcuts under the row.
    pane.keyChange()->click();
    press(view, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, XK_Control_L);
    press(view, QEvent::KeyRelease, Qt::Key_Control, {}, XK_Control_L);
    EXPECT_EQ(dictationConfig()["key"], "left_control");
    EXPECT_TRUE(pane.keyHint()->text().startsWith("You probably use this key in shortcuts"));

    // Two modifiers alone are refused; Esc gives up; leaving the window ends capture.
    pane.keyChange()->click();
    press(view, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, XK_Control_R);
    press(view, QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, XK_Shift_R);
    press(view, QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier, XK_Shift_R);
    press(view, QEvent::KeyRelease, Qt::Key_Control, {}, XK_Control_R);
    EXPECT_EQ(pane.keyHint()->text(), DictationSettingsPane::words(DictationKeyCapture::Refusal::severalModifiers));
    press(view, QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_FALSE(pane.capturing());
    EXPECT_EQ(dictationConfig()["key"], "left_control");
    pane.keyChange()->click();
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(view->window(), &deactivate);
    EXPECT_FALSE(pane.capturing());
}

// A combination the windows answer (the program's keys, Ctrl+W…) is taken
// by the capture, not by the window.
TEST(DictationSettingsPane, KeyCaptureTakesAChordTheWindowAnswers) {
    InHome home;
    DictationSettingsPane pane;
    QWidget* view = pane.view();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view->window()));
    QAction windowKey;
    windowKey.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Space")));
    int fired = 0;
    QObject::connect(&windowKey, &QAction::triggered, [&] { ++fired; });
    view->window()->addAction(&windowKey);

    pane.keyChange()->click();
    ASSERT_TRUE(pane.capturing());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view, Qt::Key_Space,
                    Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(pane.capturing());
    const DictationKey chord{49, {DictationKey::Modifiers::control | DictationKey::Modifiers::option}, std::nullopt};
    EXPECT_EQ(dictationConfig()["key"], chord.rawValue());
}

// The chords the desktop's programs edit with, chosen as the key: taken, with
// a warning under the row that they stop reaching those programs.
TEST(DictationSettingsPane, AnEditingChordIsTakenWithAWarning) {
    InHome home;
    using M = DictationKey::Modifiers;
    struct Case {
        DictationKey key;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {{9, {M::control}, std::nullopt}, "Ctrl+V is \u201cPaste\u201d in almost every program."},
        {{8, {M::control}, std::nullopt}, "Ctrl+C is \u201cCopy\u201d in almost every program."},
        {{7, {M::control}, std::nullopt}, "Ctrl+X is \u201cCut\u201d in almost every program."},
        {{6, {M::control}, std::nullopt}, "Ctrl+Z is \u201cUndo\u201d in almost every program."},
        {{9, {M::control | M::option}, std::nullopt}, std::nullopt},
        {{9, {M::command}, std::nullopt}, std::nullopt},
        {{11, {M::control}, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto warning = DictationSettingsPane::editingChordWarning(c.key);
        EXPECT_EQ(warning.has_value(), c.warning.has_value()) << c.key.title();
        if (warning && c.warning) {
            EXPECT_TRUE(warning->startsWith(QString::fromStdString(*c.warning))) << warning->toStdString();
        }
    }

    DictationSettingsPane pane;
    QWidget* view = pane.view();
    view->show();
    pane.keyChange()->click();
    press(view, QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, XK_v);
    EXPECT_FALSE(pane.capturing());
    EXPECT_EQ(dictationConfig()["key"], "control+key:9");
    EXPECT_FALSE(pane.keyHint()->isHidden());
    EXPECT_TRUE(pane.keyHint()->text().startsWith("Ctrl+V is \u201cPaste\u201d")) << pane.keyHint()->text().toStdString();
}

TEST(DictationSettingsPane, CapturePausesTheControllersKey) {
    InHome home;
    ScriptedDictation dictation(home.home.path() / "d", nullptr);
    DictationSettingsPane pane;
    pane.view()->show();
    pane.setController(dictation.controller.get());
    dictation.enable(false);
    ASSERT_TRUE(testbus::waitUntil([&] { return dictation.controller->status().kind == Kind::ready; }));
    EXPECT_TRUE(dictation.tapRunning);
    // The current key is let go while a new one is chosen, so pressing it starts nothing.
    pane.keyChange()->click();
    EXPECT_FALSE(dictation.tapRunning);
    pane.keyChange()->click();
    EXPECT_FALSE(pane.capturing());
    EXPECT_TRUE(dictation.tapRunning);
}

TEST(DictationDictionaryEditor, AddEditAndRemove) {
    InHome home;
    DictationDictionaryEditor editor(DictationDictionary{DictationDictionary::defaultFile()});
    QWidget* view = editor.view();
    view->show();
    auto* form = editor.form();
    EXPECT_TRUE(editor.empty()->isVisible());

    // Add needs a written text and a word heard.
    struct Typed {
        const char* heard;
        const char* written;
        bool enabled;
    };
    const Typed typed[] = {{"слак", "", false}, {"слак", "   ", false}, {"?!", "Slack", false}, {" слак ", " Slack\n", true}};
    for (const auto& t : typed) {
        form->heard()->setText(QString::fromUtf8(t.heard));
        form->written()->setText(QString::fromUtf8(t.written));
        EXPECT_EQ(form->add()->isEnabled(), t.enabled) << t.heard << "|" << t.written;
    }
    // Return in the written field adds, trimmed; the form empties.
    QTest::keyClick(form->written(), Qt::Key_Return);
    EXPECT_EQ(dictionaryFile(), nlohmann::json::parse(R"([{"heard": "слак", "written": "Slack"}])"));
    EXPECT_TRUE(form->heard()->text().isEmpty());
    EXPECT_TRUE(form->written()->text().isEmpty());
    EXPECT_FALSE(form->add()->isEnabled());
    EXPECT_FALSE(editor.empty()->isVisible());
    form->heard()->setText(QStringLiteral("джира"));
    form->written()->setText(QStringLiteral("Jira"));
    form->add()->click();
    ASSERT_EQ(editor.table()->rowCount(), 2);
    EXPECT_EQ(editor.table()->item(0, 0)->text(), QStringLiteral("джира"));  // newest first

    // An edit in place is saved; an unusable one is put back and writes nothing.
    editor.table()->item(1, 1)->setText(QStringLiteral("  Slack Inc "));
    EXPECT_EQ(dictionaryFile()[1]["written"], "Slack Inc");
    EXPECT_EQ(editor.table()->item(1, 1)->text(), QStringLiteral("Slack Inc"));
    const auto before = dictionaryFile();
    editor.table()->item(1, 1)->setText(QString());
    EXPECT_EQ(editor.table()->item(1, 1)->text(), QStringLiteral("Slack Inc"));
    editor.table()->item(0, 0)->setText(QStringLiteral("..."));
    EXPECT_EQ(editor.table()->item(0, 0)->text(), QStringLiteral("джира"));
    EXPECT_EQ(dictionaryFile(), before);

    // A correction added elsewhere shows at once.
    DictationDictionary{DictationDictionary::defaultFile()}.add({"зум", "Zoom"});
    ASSERT_EQ(editor.table()->rowCount(), 3);
    EXPECT_EQ(editor.table()->item(0, 1)->text(), QStringLiteral("Zoom"));

    // Removing every row brings the example back.
    for (int i = 0; i < 3; ++i) qobject_cast<QAbstractButton*>(editor.table()->cellWidget(0, 2))->click();
    EXPECT_EQ(dictionaryFile(), nlohmann::json::array());
    EXPECT_TRUE(editor.empty()->isVisible());
}

TEST(DictationDictionaryEditor, AFailedSaveSaysSo) {
    InHome home;
    // The dictation folder can't be made: a file stands in its place.
    std::filesystem::create_directories(DictationDictionary::defaultFile().parent_path().parent_path());
    std::ofstream(DictationDictionary::defaultFile().parent_path()) << "not a folder";
    DictationDictionaryEditor editor(DictationDictionary{DictationDictionary::defaultFile()});
    editor.view()->show();
    editor.form()->heard()->setText(QStringLiteral("слак"));
    editor.form()->written()->setText(QStringLiteral("Slack"));
    editor.form()->add()->click();
    EXPECT_TRUE(editor.problem()->isVisible());
    EXPECT_TRUE(editor.problem()->text().startsWith("Could not save the dictionary: "));
    EXPECT_TRUE(editor.empty()->isVisible());
}

TEST(DictationSettingsPane, ThePaneAndTheDictionaryLayOutTidily) {
    InHome home;
    TempHome::writeConfig(R"({"dictation": {"enabled": true, "key": "left_option", "cleanup": "ollama"}})");
    DictationDictionary{DictationDictionary::defaultFile()}.save({{"слак", "Slack"}, {"джира", "Jira"}, {"гитхаб", "GitHub"}});
    DictationSettingsPane pane;
    pane.keyboardAccess = [] { return false; };
    auto* scroller = SetupLayout::scroller(pane.view());
    scroller->resize(700, 1400);
    screenshots::checkBothLooks(scroller, "dictation-settings", [&] { pane.refresh(); });
    auto* sheet = screenshots::sheet([&](QWidget* page) { (new QVBoxLayout(page))->addWidget(pane.dictionaryEditor().view()); }, 600);
    screenshots::checkBothLooks(sheet, "dictation-dictionary");
    delete sheet;
    delete scroller;
}

}  // namespace
