// The settings window under the offscreen platform: every control writes
// "config.json" at once, the applier reacts, and a hand edit of the file
// shows in the open window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDBusConnection>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <set>
#include <sys/stat.h>

#include "Screenshots.h"
#include "SettingsFixture.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/ConfigWatch/ConfigWatch.h"
#include "scribwell/core/LLM/OllamaClient.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/DialogTitle.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/Controls/VeskSwitch.h"
#include "scribwell/windows/Settings/SettingsApplier.h"
#include "scribwell/windows/Settings/SettingsWindow.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/StandInCommand.h"
#include "PrivateBus.h"
#include "TrayWatcher.h"

using namespace settingstest;
using Json = nlohmann::json;

namespace {
struct Window : InHome {
    LocalModels models;
    std::unique_ptr<SettingsWindow> window;
    Window() {
        window = std::make_unique<SettingsWindow>(servicesFor(machine));
        models.use(window->setup(), home.path() / "models");
        window->resize(700, 760);
    }
    template <class T>
    T* get(const QString& name) {
        return find<T>(window.get(), name);
    }
    // The setup page's control of that name (the Advanced page may have one too).
    template <class T>
    T* inSetup(const QString& name) {
        return find<T>(window->setup().view(), name);
    }
    template <class T>
    T* inAdvanced(const QString& name) {
        return find<T>(window->findChild<QWidget*>("settings.advanced"), name);
    }
    void choose(const QString& popUp, const QString& data) {
        auto* p = get<QComboBox>(popUp);
        const int at = p->findData(data);
        ASSERT_GE(at, 0) << data.toStdString();
        p->setCurrentIndex(at);
        Q_EMIT p->activated(at);
    }
    void type(const QString& field, const QString& text, bool setupPage = false) {
        auto* f = setupPage ? inSetup<QLineEdit>(field) : get<QLineEdit>(field);
        f->setText(text);
        Q_EMIT f->editingFinished();
    }
};
}  // namespace

TEST(SettingsWindow, ControlsWriteTheFileAndTheApplierFollows) {
    Window w;
    std::vector<SettingsApplier::Change> changes;
    SettingsApplier applier([&](const SettingsApplier::Change& c) { changes.push_back(c); }, [] {});

    w.get<VeskSwitch>("icons.dock")->click();
    EXPECT_EQ(TempHome::config()["dock_icon"], false);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back().kind, SettingsApplier::Change::Kind::icons);
    w.get<VeskSwitch>("icons.menu-bar")->click();
    auto* note = w.get<QLabel>("icons.note");
    EXPECT_FALSE(note->isHidden());
    w.get<VeskSwitch>("icons.dock")->click();
    EXPECT_FALSE(TempHome::config().contains("dock_icon"));  // on again: the default applies
    EXPECT_TRUE(note->isHidden());

    w.choose("appearance", "dark");
    EXPECT_EQ(TempHome::config()["appearance"], "dark");
    EXPECT_EQ(changes.back().kind, SettingsApplier::Change::Kind::appearance);
    w.choose("appearance", "system");
    EXPECT_FALSE(TempHome::config().contains("appearance"));
    w.choose("interface_language", "ru");
    EXPECT_EQ(TempHome::config()["interface_language"], "ru");
    EXPECT_FALSE(w.get<QLabel>("interface_language.note")->isHidden());
    w.choose("interface_language", "auto");
    EXPECT_FALSE(TempHome::config().contains("interface_language"));
    EXPECT_TRUE(w.get<QLabel>("interface_language.note")->isHidden());

    w.get<VeskSwitch>("files.keep-audio")->click();
    EXPECT_EQ(TempHome::config()["keep_audio"], false);
    w.get<VeskSwitch>("files.keep-audio")->click();
    EXPECT_EQ(TempHome::config()["keep_audio"], true);
    w.get<VeskSwitch>("auto-record")->click();
    EXPECT_EQ(TempHome::config()["auto_record"]["enabled"], false);

    // The home folder itself is stored as "~"; a folder elsewhere in full.
    w.machine->folderToChoose = w.home.path();
    w.get<VeskButton>("files.choose")->click();
    EXPECT_EQ(TempHome::config()["recordings_dir"], "~");
    EXPECT_EQ(changes.back(), (SettingsApplier::Change{SettingsApplier::Change::Kind::recordingsRoot, false,
                                                        SettingsApplier::standardised(w.home.path())}));
    w.machine->folderToChoose = "/srv/recordings";
    w.get<VeskButton>("files.choose")->click();
    EXPECT_EQ(TempHome::config()["recordings_dir"], "/srv/recordings");
    EXPECT_EQ(w.get<QLabel>("files.folder")->text(), "/srv/recordings");

    // The live transcript switches on with its model in place.
    w.machine->liveReady = true;
    w.get<VeskSwitch>("transcription.live")->click();
    EXPECT_EQ(TempHome::config()["live_transcription"]["enabled"], true);
    EXPECT_EQ(changes.back(), (SettingsApplier::Change{SettingsApplier::Change::Kind::liveTranscription, true, {}}));
}

// "Takes effect the next time Vesk opens." shows exactly when the stored
// language would start the windows in another language than the one they
// have shown since launch: "auto" follows the desktop's language, as the
// start-up does. Choosing the language in force hides it again.
TEST(SettingsWindow, TheLanguageNoteShowsExactlyWhenTheNextStartChangesTheLanguage) {
    using L = InterfaceLanguage;
    struct Case {
        L inForce;
        const char* desktop;  // LANGUAGE
        std::optional<std::string> stored;
        bool shown;
    };
    const std::vector<Case> cases{
        {L::english, "en_US", std::nullopt, false}, {L::english, "en_US", "en", false},
        {L::english, "en_US", "ru", true},          {L::english, "ru_RU", std::nullopt, true},
        {L::english, "ru_RU", "en", false},         {L::russian, "ru_RU", "ru", false},
        {L::russian, "ru_RU", std::nullopt, false}, {L::russian, "en_US", std::nullopt, true},
        {L::russian, "ru_RU", "en", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + " " + c.stored.value_or("(none)") +
                     (c.inForce == L::russian ? " in Russian" : " in English"));
        InHome home;
        auto variables = windowstest::variablesWithHome(home.home.path());
        variables["LANGUAGE"] = c.desktop;
        platform::Environment::Scope desktop{variables};
        interface_language::Scope inForce{c.inForce};
        if (c.stored) TempHome::writeConfig(Json{{"interface_language", *c.stored}}.dump());
        SettingsWindow window(servicesFor(home.machine));
        auto* note = find<QLabel>(&window, "interface_language.note");
        EXPECT_EQ(!note->isHidden(), c.shown);
        if (c.shown && c.inForce == L::english && c.stored == "ru")
            screenshots::saveBothLooks(note->parentWidget(), "settings-language-note");

        auto* popUp = find<QComboBox>(&window, "interface_language");
        const int at = popUp->findData(QString::fromStdString(interface_language::rawValue(c.inForce)));
        popUp->setCurrentIndex(at);
        Q_EMIT popUp->activated(at);
        EXPECT_EQ(TempHome::config()["interface_language"], interface_language::rawValue(c.inForce));
        EXPECT_TRUE(note->isHidden());
    }
}

TEST(SettingsWindow, AHandEditShowsInTheOpenWindow) {
    Window w;
    w.window->show();
    ConfigWatch::DiskWatch watch(Config::path(), std::chrono::milliseconds(50), NotificationCenter::defaultCenter());
    TempHome::writeConfig(Json{{"keep_audio", false},
                       {"summary", {{"ollama_model", "qwen3"}, {"extra", 1}}},
                       {"auto_record", {{"stop_delay_seconds", 42}}},
                       {"calendar_folder", "~/Calendars"}}
                      .dump());
    auto* stray = w.get<QLabel>("settings.stray");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stray->isHidden(); }, 5000));
    EXPECT_FALSE(w.get<VeskSwitch>("files.keep-audio")->isOn());
    EXPECT_EQ(w.inSetup<QLineEdit>("summary.ollama_model")->text(), "qwen3");
    EXPECT_EQ(w.inAdvanced<QLineEdit>("summary.ollama_model")->text(), "qwen3");
    EXPECT_EQ(w.get<QLineEdit>("auto_record.stop_delay_seconds")->text(), "42");
    EXPECT_EQ(w.get<QLineEdit>("calendar_folder")->text(), "~/Calendars");
    EXPECT_EQ(stray->text(), "Not read by this version: summary.extra");

    // A file that is not JSON: one explanation line in the footer.
    TempHome::writeConfig("{ nope");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.get<QLabel>("settings.problems")->isHidden(); }, 5000));
    EXPECT_TRUE(w.get<QLabel>("settings.problems")->text().startsWith("config.json can't be read"));
}

// A file manager on the private session bus that notes what it was asked to show.
class FileManagerOnBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList folders, items;
    FileManagerOnBus() {
        auto bus = QDBusConnection::sessionBus();
        registered = bus.registerService(QStringLiteral("org.freedesktop.FileManager1")) &&
                     bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                        QDBusConnection::ExportAllSlots);
    }
    ~FileManagerOnBus() override {
        auto bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    bool registered = false;
public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString&) { folders += uris; }
    void ShowItems(const QStringList& uris, const QString&) { items += uris; }
};

TEST(SettingsWindow, RevealConfigSelectsTheFileAndOpensItsFolderWhileThereIsNone) {
    Window w;
    FileManagerOnBus manager;
    ASSERT_TRUE(manager.registered);
    auto* reveal = w.get<VeskButton>("settings.reveal");
    EXPECT_EQ(reveal->text(), "Reveal config");
    const std::filesystem::path file = Config::path();

    // No configuration written yet: the folder that will hold it opens.
    std::filesystem::remove(file);
    reveal->click();
    EXPECT_TRUE(manager.items.isEmpty());
    EXPECT_EQ(w.machine->opened, std::vector<std::string>{file.parent_path().string()});

    // Once it exists, the file manager shows it selected in its folder.
    ASSERT_TRUE(Config::update({"keep_audio"}, false));
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    reveal->click();
    EXPECT_EQ(manager.items, QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(manager.folders.isEmpty());
    EXPECT_EQ(w.machine->opened.size(), 1u);
}

// With no file manager on this desktop (the opening command finds nothing),
// "Reveal config" says so in the window, naming the folder.
TEST(SettingsWindow, RevealConfigWithNoFileManagerSaysSo) {
    // On PATH before the window's home takes the process's variables.
    testsupport::StandInCommand opener("xdg-open", testsupport::openerWithNothingToOpen);
    Window w;
    std::vector<std::pair<std::string, std::string>> told;
    w.window->tell = [&](const QString& title, const QString& text) {
        told.emplace_back(title.toStdString(), text.toStdString());
    };
    ASSERT_TRUE(Config::update({"keep_audio"}, false));
    w.get<VeskButton>("settings.reveal")->click();
    ASSERT_TRUE(testbus::waitUntil([&] { return !told.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(told[0].first, "Couldn't show the settings file");
    EXPECT_EQ(told[0].second, "Couldn't show " + Config::path().parent_path().string() +
                                  ": no file manager is set up to open it (xdg-open found none).");
}

// The tray switch where the desktop shows no tray: the note under the
// switches says why there is no icon, and follows the desktop's tray (a
// watcher with its panel on the session bus) while the window stays open.
// The note takes its own room under the switches: they stay where they
// are, and their descriptions stay whole at the window's narrowest.
TEST(SettingsWindow, TheTraySwitchSaysWhenTheDesktopShowsNoTrayAsTheTrayComesAndGoes) {
    InHome home;
    auto tray = std::make_unique<traytest::TrayWatcher>();
    auto services = servicesFor(home.machine);
    const auto desktop = SetupServices::defaults();
    services.trayShown = desktop.trayShown;
    services.followTray = desktop.followTray;
    SettingsWindow window(services);
    window.resize(window.minimumSize());
    window.present();
    settle();
    auto* note = find<QLabel>(&window, "icons.note");
    auto* traySwitch = find<QWidget>(&window, "icons.menu-bar");
    auto* taskbarSwitch = find<QWidget>(&window, "icons.dock");
    QScrollArea* scroller = nullptr;
    for (QWidget* up = note->parentWidget(); up && !scroller; up = up->parentWidget())
        scroller = qobject_cast<QScrollArea*>(up);
    ASSERT_NE(scroller, nullptr);
    scroller->ensureWidgetVisible(taskbarSwitch, 0, 260);
    settle();
    EXPECT_TRUE(note->isHidden());
    const auto page = window.setup().view();
    auto where = [&] { return std::make_pair(traySwitch->mapTo(page, QPoint()), taskbarSwitch->mapTo(page, QPoint())); };
    const auto before = where();

    tray.reset();  // the panel ends, and its watcher with it
    ASSERT_TRUE(testbus::waitUntil([&] { return !note->isHidden(); }));
    EXPECT_TRUE(note->text().startsWith("This desktop shows no tray icons")) << note->text().toStdString();
    settle();
    EXPECT_EQ(where(), before);
    scroller->ensureWidgetVisible(note, 0, 40);
    screenshots::checkBothLooks(&window, "settings-icons-no-tray");

    const auto shown = where();
    tray = std::make_unique<traytest::TrayWatcher>();  // a panel comes up
    ASSERT_TRUE(testbus::waitUntil([&] { return note->isHidden(); }));
    settle();
    EXPECT_EQ(where(), shown);
}

TEST(SettingsWindow, AdvancedRowsCommitThroughTheSchema) {
    Window w;
    w.window->choosePage(1);
    auto* delay = w.get<QLineEdit>("auto_record.stop_delay_seconds");
    w.type("auto_record.stop_delay_seconds", "30 s");
    EXPECT_FALSE(TempHome::config().contains("auto_record"));
    EXPECT_EQ(delay->text(), "");
    w.type("auto_record.stop_delay_seconds", "30");
    EXPECT_EQ(TempHome::config()["auto_record"]["stop_delay_seconds"], 30);
    w.type("auto_record.stop_delay_seconds", "15");  // the default: removed
    EXPECT_FALSE(TempHome::config().contains("auto_record"));
    w.type("auto_record.ignore_apps", " zoom ,, slack ,");
    EXPECT_EQ(TempHome::config()["auto_record"]["ignore_apps"], Json::array({"zoom", "slack"}));
    EXPECT_EQ(w.get<QLineEdit>("auto_record.ignore_apps")->text(), "zoom, slack");

    auto* restart = w.get<QLabel>("settings.restart");
    EXPECT_TRUE(restart->isHidden());
    w.get<VeskSwitch>("auto_record.calendar")->click();
    EXPECT_EQ(TempHome::config()["auto_record"]["calendar"], true);
    EXPECT_FALSE(restart->isHidden());
    EXPECT_EQ(restart->text(), "“Start from calendar events” applies the next time Vesk starts.");

    auto* scope = w.get<QComboBox>("system_audio");
    scope->setCurrentIndex(scope->findText("all"));
    Q_EMIT scope->activated(scope->currentIndex());
    EXPECT_EQ(TempHome::config()["system_audio"], "all");

    // The phone inbox line appears with the switch, and says where.
    ASSERT_TRUE(Config::update({"phone_inbox", "path"}, "~/Phone"));
    auto* line = w.get<QWidget>("phone_inbox.line");
    EXPECT_TRUE(line->isHidden());
    w.get<VeskSwitch>("phone_inbox.enabled")->click();
    EXPECT_FALSE(line->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.get<QLabel>("phone_inbox.state")->text().isEmpty(); }, 5000));
    EXPECT_TRUE(w.get<QLabel>("phone_inbox.state")->text().startsWith("Recordings from the phone: "))
        << w.get<QLabel>("phone_inbox.state")->text().toStdString();

    // A multi-line field takes line breaks and commits when left.
    auto* summaryTemplate = w.get<QPlainTextEdit>("summary.template");
    summaryTemplate->setFocus();
    summaryTemplate->setPlainText("One\nTwo");
    w.get<QLineEdit>("auto_record.ignore_apps")->setFocus();
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(summaryTemplate, &out);
    EXPECT_EQ(TempHome::config()["summary"]["template"], "One\nTwo");
}

// An empty delivery field says what empty means, rather than a bare "off":
// that destination is not set up, so nothing is sent there. The words fit
// the field in both languages, and clearing a field still removes its setting.
TEST(SettingsWindow, AnEmptyDeliveryFieldSaysNothingIsSentThere) {
    Window w;
    const char* keys[] = {"delivery.webhook_url", "delivery.telegram_chat_id", "delivery.notion_page"};
    auto check = [&](SettingsWindow& window, const QString& words) {
        window.choosePage(1);
        for (const char* key : keys) {
            auto* field = find<QLineEdit>(window.findChild<QWidget*>("settings.advanced"), key);
            const QString placeholder = field->placeholderText();
            EXPECT_TRUE(placeholder.contains(words)) << key << ": " << placeholder.toStdString();
            // Inside the field's text margins (8 on each side) and its frame.
            EXPECT_LE(QFontMetrics(field->font()).horizontalAdvance(placeholder), field->width() - 20)
                << key << ": " << placeholder.toStdString();
        }
    };
    check(*w.window, "not set: nothing is sent");
    w.type("delivery.telegram_chat_id", "-100123");
    EXPECT_EQ(TempHome::config()["delivery"]["telegram_chat_id"], "-100123");
    w.type("delivery.telegram_chat_id", "");
    EXPECT_FALSE(TempHome::config().contains("delivery"));
    w.window->resize(700, 760);
    screenshots::saveBothLooks(w.window.get(), "settings-advanced-delivery", [&] {
        auto* field = w.get<QLineEdit>("delivery.webhook_url");
        for (QWidget* p = field->parentWidget(); p; p = p->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(p)) {
                area->ensureWidgetVisible(field, 0, 200);
                break;
            }
    });

    interface_language::Scope russian(InterfaceLanguage::russian);
    SettingsWindow inRussian(servicesFor(w.machine));
    inRussian.resize(700, 760);
    check(inRussian, QString::fromUtf8("ничего не уходит"));
}

TEST(SettingsWindow, ModelsOnDiskAreListedAndDeleted) {
    Window w;
    // A Whisper model on disk, chosen for on-device transcription beside the cloud.
    const auto folder = w.home.path() / ".local" / "share" / "Vesk ScribWell" / "models" / "whisper";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / WhisperModelStore::defaultManifest().fileName, std::ios::binary) << std::string(3 << 20, 'w');
    ASSERT_TRUE(Config::update({"transcription", "local_engine"}, "whisper"));
    w.window->refresh();
    auto* total = w.get<QLabel>("models.total");
    EXPECT_TRUE(total->text().startsWith("3 MB in total · ~/.local/share/")) << total->text().toStdString();
    std::optional<size_t> whisperRow;
    for (size_t i = 0; i < 4; ++i) {
        auto* remove = w.window->findChild<VeskButton*>(QStringLiteral("models.delete.%1").arg(i));
        if (!remove) continue;
        auto* row = w.window->findChild<QWidget*>(QStringLiteral("models.row.%1").arg(i));
        bool isWhisper = false;
        for (auto* l : row->findChildren<QLabel*>()) isWhisper |= l->text() == "Whisper large-v3-turbo";
        if (isWhisper) whisperRow = i;
        EXPECT_EQ(remove->isEnabled(), isWhisper);
    }
    ASSERT_TRUE(whisperRow);
    QString asked;
    w.window->confirm = [&](const QString& title, const QString& text) {
        asked = title + " " + text;
        return false;
    };
    w.window->findChild<VeskButton*>(QStringLiteral("models.delete.%1").arg(*whisperRow))->click();
    EXPECT_TRUE(asked.startsWith("Delete Whisper large-v3-turbo? 3 MB comes back.")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("so meetings go to AssemblyAI instead")) << asked.toStdString();
    EXPECT_TRUE(std::filesystem::exists(folder / WhisperModelStore::defaultManifest().fileName));  // cancelled

    // The question as the desktop shows it: the question in bold and in a
    // frame wide enough for it, what it means under it, Delete and Cancel.
    w.window->confirm = nullptr;
    bool shown = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("models.delete.alert") || !box->isVisible()) return;
        answer.stop();
        shown = true;
        EXPECT_EQ(box->windowTitle(), "Delete Whisper large-v3-turbo?");
        EXPECT_EQ(box->text(), box->windowTitle());
        EXPECT_TRUE(box->informativeText().startsWith("3 MB comes back.")) << box->informativeText().toStdString();
        EXPECT_GE(box->width(), DialogTitle::frameWidth(box->windowTitle()));
        std::set<std::string> buttons;
        for (auto* button : box->buttons()) buttons.insert(button->text().toStdString());
        EXPECT_EQ(buttons, (std::set<std::string>{"Cancel", "Delete"}));
        screenshots::saveBothLooks(box, "settings-delete-model");
        box->findChild<QAbstractButton*>(QStringLiteral("models.delete.cancel"))->click();
    });
    answer.start(10);
    w.window->findChild<VeskButton*>(QStringLiteral("models.delete.%1").arg(*whisperRow))->click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(std::filesystem::exists(folder / WhisperModelStore::defaultManifest().fileName));

    w.window->confirm = [](const QString&, const QString&) { return true; };
    w.window->findChild<VeskButton*>(QStringLiteral("models.delete.%1").arg(*whisperRow))->click();
    EXPECT_FALSE(std::filesystem::exists(folder / WhisperModelStore::defaultManifest().fileName));
    // Transcribing on this computer went off with it; the cloud stays.
    EXPECT_EQ(TempHome::config()["transcription"]["engine"], "assemblyai");
    EXPECT_FALSE(w.get<VeskSwitch>("transcription.local")->isOn());
    EXPECT_EQ(total->text(), "Nothing downloaded yet. The setup tab is where they are fetched.");
}

TEST(SettingsWindow, TranscriptionChoiceAndKeys) {
    Window w;
    testsupport::LoopbackServer service;
    std::vector<std::string> keysSeen;
    service.server().Get("/v2/transcript", [&](const httplib::Request& req, httplib::Response& res) {
        keysSeen.push_back(req.get_header_value("Authorization"));
        res.status = req.get_header_value("Authorization") == "good-key" ? 200 : 401;
    });
    service.start();
    w.machine->checkKey = [&](const Credentials::Check& check) {
        Credentials::CheckSession session;
        session.assemblyAIBase = service.baseUrl();
        return check.ask(session);
    };
    auto* cloud = w.get<VeskSwitch>("transcription.cloud");
    auto* local = w.get<VeskSwitch>("transcription.local");
    // Nothing stored (the automatic choice) and no key: meetings stay on this
    // computer, and that is what the switches show.
    EXPECT_FALSE(cloud->isOn());
    EXPECT_TRUE(local->isOn());
    cloud->click();  // on without a key
    EXPECT_FALSE(cloud->isOn());
    EXPECT_EQ(w.get<QLabel>("transcription.cloud.status")->text(), "needs a key");
    EXPECT_EQ(w.get<QLabel>("transcription.key.status")->text(), "paste a key to switch this on");
    EXPECT_FALSE(TempHome::config().contains("transcription"));

    // Both off writes only "transcription.enabled".
    const Json beforeOff = TempHome::config()["transcription"];
    local->click();
    Json off = beforeOff;
    off["enabled"] = false;
    EXPECT_EQ(TempHome::config()["transcription"], off);
    local->click();
    EXPECT_FALSE(TempHome::config()["transcription"].contains("enabled"));

    w.type("transcription.key", "  bad-key \n");
    auto* status = w.get<QLabel>("transcription.key.status");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == "that key was refused"; }, 5000))
        << status->text().toStdString();
    EXPECT_EQ(keysSeen, std::vector<std::string>{"bad-key"});
    EXPECT_FALSE(std::filesystem::exists(Config::keysDir() / "assemblyai"));

    w.type("transcription.key", "good-key");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == "key works"; }, 5000)) << status->text().toStdString();
    const auto keyFile = Config::keysDir() / "assemblyai";
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(cloud->isOn());
    EXPECT_FALSE(TempHome::config()["transcription"].contains("engine"));  // both on
    EXPECT_TRUE(w.get<QLineEdit>("transcription.key")->text().isEmpty());

    // A key file the configuration names elsewhere is never written.
    ASSERT_TRUE(Config::update({"transcription", "openai", "api_key_path"}, (w.home.path() / "mine").string()));
    w.window->findChild<ChoiceCard*>("transcription.provider.openai")->pick();
    w.type("transcription.key", "sk-something");
    EXPECT_EQ(status->text(), "your config reads this key from ~/mine — put it there yourself");
    EXPECT_EQ(keysSeen.size(), 2u);

    // The language menu: "Detect automatically" removes the key.
    w.choose("transcription.language", "ru");
    EXPECT_EQ(TempHome::config()["transcription"]["language"], "ru");
    auto* language = w.get<QComboBox>("transcription.language");
    language->setCurrentIndex(0);
    Q_EMIT language->activated(0);
    EXPECT_FALSE(TempHome::config()["transcription"].contains("language"));
}

TEST(SettingsWindow, SummaryCardsAndServerFields) {
    Window w;
    auto card = [&](const char* id) { return w.window->findChild<ChoiceCard*>(QStringLiteral("summary.card.") + id); };
    // The automatic choice, with nothing found: no card stands chosen.
    for (const char* id : {"vesky", "claude-cli", "codex-cli", "api-key", "ollama"}) EXPECT_FALSE(card(id)->isSelected());
    card("claude-cli")->pick();
    EXPECT_EQ(TempHome::config()["summary"]["backend"], "claude-cli");
    EXPECT_TRUE(card("claude-cli")->isSelected());
    card("ollama")->pick();
    EXPECT_EQ(TempHome::config()["summary"]["backend"], "ollama");
    card("api-key")->pick();
    EXPECT_EQ(TempHome::config()["summary"]["backend"], "anthropic-api");  // the provider starts on Anthropic
    auto* provider = w.get<VeskSegments>("summary.provider");
    provider->setSelectedSegment(2);
    Q_EMIT provider->segmentChosen(2);
    EXPECT_EQ(TempHome::config()["summary"]["openai_compatible"], true);
    EXPECT_EQ(TempHome::config()["summary"]["backend"], "openai-api");
    EXPECT_FALSE(w.inSetup<QWidget>("summary.openai_base_url")->isHidden());

    w.type("summary.ollama_base_url", "http://10.0.0.5:11434 ", true);
    EXPECT_EQ(TempHome::config()["summary"]["ollama_base_url"], "http://10.0.0.5:11434");
    w.type("summary.ollama_base_url", "", true);
    EXPECT_FALSE(TempHome::config()["summary"].contains("ollama_base_url"));
    // Unset, the field shows where the home's local model server is: for a
    // test's home, a closed port (the program's own home: the machine's).
    EXPECT_EQ(w.inSetup<QLineEdit>("summary.ollama_base_url")->text(), scribwell::Home::closedAddress);

    w.get<VeskSwitch>("summary.enabled")->click();
    EXPECT_EQ(TempHome::config()["summary"]["enabled"], false);
    EXPECT_FALSE(card("vesky")->isEnabled());
    w.get<VeskSwitch>("summary.enabled")->click();
    EXPECT_FALSE(TempHome::config()["summary"].contains("enabled"));
    EXPECT_TRUE(card("vesky")->isEnabled());
}

TEST(SettingsWindow, AChosenParakeetWithoutItsModelSaysWhereACopyGoes) {
    Window w;
    // A configuration that names Parakeet keeps meaning Parakeet.
    TempHome::writeConfig(R"({"transcription": {"engine": "parakeet"}})");
    w.window->setup().refresh();
    auto* parakeet = w.get<ChoiceCard>("transcription.engine.parakeet");
    EXPECT_TRUE(parakeet->isSelected());
    EXPECT_EQ(parakeet->status(), "not published for this computer");
    // Only a mirror of the models could bring it (the tests name one that
    // never answers): without one it offers no download; neither does
    // GigaAM, whose runner library is not on this computer, and its card
    // says why.
    EXPECT_FALSE(w.get<VeskButton>("transcription.download.parakeet")->isHidden());
    auto variables = windowstest::variablesWithHome(w.home.path());
    variables.erase("REGISTRY_URL");
    platform::Environment::Scope noMirror{variables};
    w.window->setup().refresh();
    EXPECT_TRUE(w.get<VeskButton>("transcription.download.parakeet")->isHidden());
    EXPECT_EQ(parakeet->status(), "not published for this computer");
    auto* gigaAM = w.get<ChoiceCard>("transcription.engine.gigaam");
    EXPECT_EQ(gigaAM->status(), "needs its runner library");
    EXPECT_TRUE(gigaAM->detail().contains("Needs libtranscribe.so.")) << gigaAM->detail().toStdString();
    EXPECT_TRUE(w.get<VeskButton>("transcription.download.gigaam")->isHidden());
    EXPECT_FALSE(w.get<VeskButton>("transcription.download.whisper")->isHidden());
    auto* line = w.get<QLabel>("transcription.download.status");
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), "The Parakeet v3 model is not published for this computer's model runtime; a supplied copy "
                            "goes in ~/.local/share/Brookvoice/Models.");
    // Whisper says why it is the one to use here.
    EXPECT_TRUE(w.get<ChoiceCard>("transcription.engine.whisper")
                    ->detail()
                    .startsWith("Recommended: it runs on this computer. Any language;"));
    // The live transcript's model cannot be had either: its row says so, not what the hub answered.
    w.machine->liveDownload = [](const std::function<void(double)>&, std::stop_token) {
        throw std::runtime_error("the request to https://hub.example/live failed: Couldn't resolve host name");
    };
    // Before it is asked for, the row says what it needs.
    auto* liveDetail = w.get<QLabel>("transcription.live.detail");
    EXPECT_TRUE(liveDetail->text().startsWith(
        "Needs the live-transcript model, which is not published for this computer: it runs only from a copy you put "
        "in ~/.local/share/Brookvoice/Models."))
        << liveDetail->text().toStdString();
    w.get<VeskSwitch>("transcription.live")->click();
    auto* live = w.get<QLabel>("transcription.live.status");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window->setup().liveDownloading(); }, 5000));
    EXPECT_EQ(live->text(), "");
    // Nothing that cannot run is switched on: the switch goes back off, and
    // the row says what it needs.
    EXPECT_FALSE(TempHome::config().contains("live_transcription"));
    EXPECT_FALSE(w.get<VeskSwitch>("transcription.live")->isOn());
    // The sentence moves under the row, in the warning colour, and is not said twice.
    EXPECT_EQ(liveDetail->text(), "Nothing leaves this computer, and the final transcript is still made by the engine "
                                  "chosen above.");
    EXPECT_EQ(w.get<QLabel>("transcription.live.missing")->text(),
              "The live-transcript model is not published for this computer's model runtime; a supplied copy goes in "
              "~/.local/share/Brookvoice/Models.");
    EXPECT_FALSE(w.get<QLabel>("transcription.live.missing")->isHidden());
    w.window->present();
    settle();
    // The whole page, down to the live transcript's row.
    auto* page = w.window->setup().view();
    page->layout()->activate();
    w.window->resize(700, std::max(page->sizeHint().height(), page->heightForWidth(690)) + 170);
    screenshots::saveBothLooks(w.window.get(), "settings-setup-parakeet-missing");

    // Once a supplied copy is there, the card says it is ready and the line goes.
    w.machine->parakeetHere = true;
    w.window->setup().refresh();
    EXPECT_TRUE(line->isHidden());
    EXPECT_EQ(parakeet->status(), "ready");
}

// Reading a page with the wheel changes no setting: the wheel over every
// closed pop-up of every page scrolls the page. A click on "Meetings are
// mostly in" lets the wheel choose there.
TEST(SettingsWindow, TheWheelScrollsPastEveryPopUpAndChangesNoSetting) {
    Window w;
    w.window->present();
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    settle();
    const Json before = TempHome::config();
    int turns = 0, scrolled = 0;
    for (int page = 0; page < 3; ++page) {
        w.window->choosePage(page);
        settle();
        const auto wheeled = wheelOverEveryPopUp(w.window.get());
        turns += wheeled.turns;
        scrolled += wheeled.scrolled;
    }
    EXPECT_GE(turns, 6);
    EXPECT_GE(scrolled, 4);
    EXPECT_EQ(TempHome::config(), before);

    w.window->choosePage(0);
    auto* language = w.inSetup<VeskPopUp>("transcription.language");
    QTest::mouseClick(language, Qt::LeftButton);
    language->hidePopup();
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    const int chosen = language->currentIndex();
    wheelinput::turn(language);
    EXPECT_NE(language->currentIndex(), chosen);
    EXPECT_NE(TempHome::config(), before);
}

TEST(SettingsWindow, EveryPageLaysOutTidily) {
    Window w;
    w.machine->calendars = {{"work", "Work", "ann@example.com", std::string("#3b82f6")},
                            {"home", "Family", "Local files", std::nullopt}};
    ASSERT_TRUE(Config::update({"calendar_excluded"}, Json::array({"home"})));
    w.window->present();
    settle();
    auto* setupPage = w.window->setup().view();
    screenshots::checkBothLooks(w.window.get(), "settings-setup");
    // A window made wide: texts kept narrow for reading still get every line.
    const QSize shown = w.window->size();
    w.window->resize(1200, 760);
    screenshots::checkBothLooks(w.window.get(), "settings-setup-wide");
    w.window->resize(shown);
    QWidget* scroller = setupPage->parentWidget();
    while (scroller && !qobject_cast<QScrollArea*>(scroller)) scroller = scroller->parentWidget();
    // The whole page, as a user scrolls through it.
    auto* tall = static_cast<QScrollArea*>(scroller);
    auto tallest = [](QWidget* page) {
        page->layout()->activate();
        return std::max(page->sizeHint().height(), page->heightForWidth(690));
    };
    w.window->resize(700, tallest(setupPage) + 170);
    screenshots::checkBothLooks(w.window.get(), "settings-setup-full");
    w.window->choosePage(1);
    auto* advanced = w.window->findChild<QWidget*>("settings.advanced");
    w.window->resize(700, tallest(advanced) + 170);
    screenshots::checkBothLooks(w.window.get(), "settings-advanced-full");
    w.window->resize(700, 760);
    screenshots::checkBothLooks(w.window.get(), "settings-advanced");
    w.window->choosePage(2);
    screenshots::checkBothLooks(w.window.get(), "settings-dictation");
    (void)tall;
}

// On a desktop the calendars are read off the window thread: the form asks,
// and their switches come with the answer.
TEST(SettingsWindow, TheCalendarSwitchesComeFromAReadOffTheWindowThread) {
    InHome home;
    home.home.write("calendars/work.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Work\r\nEND:VCALENDAR\r\n");
    ASSERT_TRUE(Config::update({"calendar_folder"}, (home.home / "calendars").string()));
    auto services = servicesFor(home.machine);
    services.calendarItems = SetupServices::defaults().calendarItems;
    SettingsWindow window(services);
    window.present();
    auto* calendars = find<QWidget>(&window, "calendars");
    ASSERT_TRUE(testbus::waitUntil([&] { return calendars->findChild<QWidget*>("calendar.work.ics") != nullptr; }));
}

TEST(SettingsWindow, NotificationsRowSaysWhetherAServiceAnswers) {
    Window w;
    w.machine->notifications = false;
    w.window->present();
    auto* row = w.get<QWidget>("access.notifications");
    bool refused = false;
    for (auto* l : row->findChildren<QLabel*>()) refused |= l->text().startsWith("No notification service answers");
    EXPECT_TRUE(refused);
    // Its button says what it does: it looks again.
    EXPECT_EQ(w.get<VeskButton>("access.notifications.action")->title(), "Check again");
    w.machine->notifications = true;
    w.get<VeskButton>("access.notifications.action")->click();
    bool answering = false;
    for (auto* l : row->findChildren<QLabel*>()) answering |= l->text() == "answering";
    EXPECT_TRUE(answering);
}

TEST(SettingsWindow, AServerWhoseAddressOrModelChangesIsAskedAgain) {
    Window w;
    testsupport::LoopbackServer ollama;
    ollama.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"models":[{"name":"qwen3:8b","size":5000000000}]})", "application/json");
    });
    ollama.start();
    ASSERT_TRUE(Config::update({"summary", "backend"}, "ollama"));
    ASSERT_TRUE(Config::update({"summary", "ollama_base_url"}, "http://127.0.0.1:9"));  // nothing answers there
    w.window->setup().services.ollamaModels = []() -> std::optional<std::vector<OllamaClient::Model>> {
        try {
            return OllamaClient::listModels(Config::summary(Config::load()).ollamaBaseURL, 2);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    w.window->present();
    auto* card = w.window->findChild<ChoiceCard*>("summary.card.ollama");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window->setup().summaryLooked(); }, 8000));
    EXPECT_EQ(card->status(), "not here");
    EXPECT_TRUE(card->isSelected());

    // The address typed on this page: the server is asked at once.
    w.type("summary.ollama_base_url", QString::fromStdString(ollama.baseUrl()), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->status() == "running · qwen3:8b"; }, 8000))
        << card->status().toStdString();
    // A model changed anywhere else (here, the file): asked again too.
    ASSERT_TRUE(Config::update({"summary", "ollama_model"}, "llama3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->status() == "selected model missing · qwen3:8b"; }, 8000))
        << card->status().toStdString();
}

TEST(SettingsWindow, TheLiveTranscriptRowKeepsItsTextsApart) {
    // Switched on, and the download ended without a model: what the row needs
    // sits in its detail and the missing model's sentence under both.
    Window w;
    w.machine->liveDownload = [](const std::function<void(double)>&, std::stop_token) {};
    w.window->present();
    settle();
    w.inSetup<VeskSwitch>("transcription.live")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window->setup().liveDownloading(); }, 5000));
    settle();
    auto* status = w.inSetup<QLabel>("transcription.live.status");
    EXPECT_EQ(status->text(), "");
    auto* missing = w.inSetup<QLabel>("transcription.live.missing");
    EXPECT_FALSE(missing->isHidden());
    QLabel* title = nullptr;
    QLabel* detail = w.inSetup<QLabel>("transcription.live.detail");
    for (auto* label : w.window->setup().view()->findChildren<QLabel*>())
        if (label->text() == "I want a live transcript during meetings") title = label;
    ASSERT_NE(title, nullptr);
    ASSERT_NE(detail, nullptr);
    for (int width : {700, 560}) {
        w.window->resize(width, 760);
        settle();
        // The detail starts under the title and is as tall as its wrapped lines.
        const QRect titleBox(title->mapTo(w.window.get(), QPoint()), title->size());
        const QRect detailBox(detail->mapTo(w.window.get(), QPoint()), detail->size());
        EXPECT_GE(detailBox.top(), titleBox.bottom()) << width;
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << width;
        // And the status stays clear of both.
        const QRect statusBox(status->mapTo(w.window.get(), QPoint()), status->size());
        EXPECT_FALSE(statusBox.intersects(detailBox)) << width;
        EXPECT_FALSE(statusBox.intersects(titleBox)) << width;
        const QRect missingBox(missing->mapTo(w.window.get(), QPoint()), missing->size());
        EXPECT_GE(missingBox.top(), detailBox.bottom()) << width;
        EXPECT_GE(missing->height(), missing->heightForWidth(missing->width())) << width;
    }
    auto* row = missing->parentWidget();
    w.window->resize(700, 760);
    settle();
    screenshots::saveBothLooks(row, "settings-live-transcript-row");
}

#include "SettingsWindowTest.moc"

// Download… pressed with no connection says why and what to do under the
// cards, for the engine in use (its model comes by itself once online) and
// for another one (only another press brings it).
TEST(SettingsWindow, ADownloadWithoutAConnectionSaysWhyAndWhatToDo) {
    struct Case {
        const char* what;
        const char* config;
        const char* says;
    };
    const std::vector<Case> cases{
        {"another engine in use", R"({"transcription": {"engine": "parakeet"}})",
         "No connection, so Whisper large-v3-turbo couldn't download. Press Download… again once the computer is "
         "online. A Whisper model of your own (a ggml .bin file) can go at "},
        {"the engine in use", "{}",
         "No connection, so Whisper large-v3-turbo couldn't download. It downloads by itself once the computer is "
         "online. A Whisper model of your own (a ggml .bin file) can go at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        TempHome::writeConfig(c.config);
        w.window->setup().whisperStore = WhisperModelStore(
            std::nullopt, std::nullopt,
            [](const std::string&, const std::filesystem::path&, const VerifiedModelStore::ProgressCallback&,
               std::stop_token) -> VerifiedModelStore::DownloadFacts {
                throw platform::NetError(platform::UrlErrorCode::notConnectedToInternet, "no connection");
            });
        w.window->resize(w.window->minimumSize());
        w.window->present();
        w.window->setup().refresh();
        auto* line = w.get<QLabel>("transcription.download.status");
        auto* card = w.get<ChoiceCard>("transcription.engine.whisper");
        const QString before = line->text();
        w.get<VeskButton>("transcription.download.whisper")->click();
        ASSERT_TRUE(testbus::waitUntil([&] { return !w.window->setup().anyLocalDownload() && line->text() != before; },
                                       std::chrono::seconds(20)))
            << line->text().toStdString();
        EXPECT_TRUE(line->text().startsWith(QString::fromUtf8(c.says))) << line->text().toStdString();
        EXPECT_FALSE(line->isHidden());
        EXPECT_EQ(card->status(), "no connection");
        EXPECT_FALSE(w.get<VeskButton>("transcription.download.whisper")->isHidden());
        // Nothing else is chosen for it.
        EXPECT_EQ(TempHome::config(), nlohmann::json::parse(c.config));
        if (std::string(c.config) != "{}") {
            QScrollArea* scroller = nullptr;
            for (QWidget* up = card->parentWidget(); up && !scroller; up = up->parentWidget())
                scroller = qobject_cast<QScrollArea*>(up);
            ASSERT_NE(scroller, nullptr);
            scroller->ensureWidgetVisible(line, 0, 40);
            screenshots::checkBothLooks(w.window.get(), "settings-whisper-download-no-connection");
        }
    }
}
