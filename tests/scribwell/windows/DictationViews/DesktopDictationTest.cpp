// Dictation on a desktop without X: the key and the paste through a
// stand-in portal on the test's session bus, the password-field check
// through a stand-in accessibility bus, and a desktop with neither.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <atomic>

#include "FakeAccessibility.h"
#include "FakePortal.h"
#include "PrivateBus.h"
#include "platform/env/Environment.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Dictation/DictationHistory.h"
#include "scribwell/core/Dictation/DictationHotkey.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/DictationViews/DesktopDictation.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using testbus::BusEnvironment;
using testbus::waitUntil;
using testinput::FakePortal;
using Kind = DictationController::Status::Kind;

namespace {

// Gives the same phrase whatever samples it gets, so a wrong pasted text points to the key, the
// paste or the history, not to speech recognition. prepare returns at once without reporting
// progress.
struct Answering : DictationRecognizer {
    std::string name() const override { return "scripted"; }
    void prepare(std::function<void(double)>, std::stop_token) override {}
    std::string transcribe(const std::vector<float>&, std::stop_token) override { return "hello through the portal"; }
    void release() override {}
};

// The key is in the raw spelling that DictationKey::fromRawValue reads in the portal test, such as
// "key:96". The other settings keep their defaults.
DictationService::Settings enabledWith(const std::string& key) {
    DictationService::Settings s;
    s.enabled = true;
    s.key = key;
    return s;
}

// The condition never holds, so waitUntil runs to its time limit, and its false result is dropped
// on purpose.
void pumpFor(int ms) { waitUntil([] { return false; }, std::chrono::milliseconds(ms)); }

TEST(DesktopDictation, WithoutXOrPortalsTheStatusSaysWhatDictationNeeds) {
    testsupport::TempHome dir;
    auto recognizer = std::make_shared<Answering>();
    // The constructor without a layer picks one from the desktop it finds, so its choice can be
    // foretold only when DISPLAY is unset. The cases below pass InputLayer::none themselves and
    // run on either kind of desktop.
    if (!platform::Environment::get("DISPLAY")) {
        // No X display and no portal on this bus: this desktop offers nothing.
        DesktopDictation chosen([recognizer](Config::DictationEngine) { return recognizer; });
        EXPECT_EQ(chosen.inputLayer(), platform::InputLayer::none);
    }
    struct Case {
        InterfaceLanguage language;
        std::string text;
    };
    const Case cases[] = {
        {InterfaceLanguage::english,
         "Dictation needs an X11 session, or a desktop that offers the global shortcuts and remote desktop portals."},
        {InterfaceLanguage::russian,
         "Для диктовки нужен сеанс X11 или рабочий стол с порталами глобальных сочетаний клавиш и удалённого "
         "рабочего стола."},
    };
    for (const auto& c : cases) {
        // Set before the dictation is built and, being declared first, ended after it is
        // destroyed, so the whole life of the status text falls under one language.
        interface_language::Scope language(c.language);
        DesktopDictation dictation([recognizer](Config::DictationEngine) { return recognizer; }, platform::InputLayer::none);
        dictation.reloadSettings(enabledWith("key:96"));
        ASSERT_TRUE(waitUntil([&] { return dictation.controller().status().kind == Kind::needsAccessibility; }));
        EXPECT_EQ(dictation.controller().status().text, c.text);
        dictation.finishForTermination();
    }
}

TEST(DesktopDictation, ThePortalsShortcutHoldsAndReleasesTheKey) {
    struct Case {
        std::string raw;
        std::string trigger;
    };
    // A combination turns into modifier names joined by plus signs, with option written as ALT,
    // while a modifier used alone becomes a key name: "right_command" asks for "Super_R".
    const Case cases[] = {{"key:96", "F5"}, {"control+option+key:49", "CTRL+ALT+space"},
                          {"right_command", "Super_R"}};
    for (const auto& c : cases) {
        auto key = DictationKey::fromRawValue(c.raw);
        ASSERT_TRUE(key) << c.raw;
        // A new portal for each case, so bound() and preferredTrigger() cannot answer from the key
        // tried before.
        FakePortal portal(BusEnvironment::bus().address(), {});
        ASSERT_TRUE(portal.ready());
        // Declared before the hotkey, whose callback writes into it by reference, so it outlives
        // the hotkey even when an ASSERT leaves the loop body early.
        std::vector<DictationKeyTracker::Action> actions;
        DictationHotkey hotkey(*key, [&](DictationKeyTracker::Action a) { actions.push_back(a); },
                               DictationHotkey::Layer::portal);
        ASSERT_TRUE(hotkey.start());
        // A successful start() does not yet mean the portal has the shortcut. A key press sent
        // before the binding could be lost.
        ASSERT_TRUE(waitUntil([&] { return portal.bound(); })) << c.raw;
        EXPECT_EQ(portal.preferredTrigger(), c.trigger);
        portal.activate(true);
        // The press must be answered before the release is sent. Waiting once for both would also
        // accept a start that came only at the release.
        ASSERT_TRUE(waitUntil([&] { return actions.size() == 1; })) << c.raw;
        portal.activate(false);
        ASSERT_TRUE(waitUntil([&] { return actions.size() == 2; })) << c.raw;
        using A = DictationKeyTracker::Action;
        EXPECT_EQ(actions, (std::vector<A>{A::start, A::stop})) << c.raw;
        hotkey.stop();
    }
}

TEST(DesktopDictation, ATurnThroughThePortalsPastesByKeySymbolsAndKeepsNothingFromAPasswordField) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    testsupport::TempHome dir;
    interface_language::Scope english(InterfaceLanguage::english);
    testsupport::PulseServer sound;
    sound.pactl({"set-default-source", "mic"});
    FakePortal portal(BusEnvironment::bus().address(), {});
    testinput::FakeAccessibility desktop(BusEnvironment::bus().address());
    ASSERT_TRUE(portal.ready() && desktop.ready());
    const QString secret = QStringLiteral("/org/a11y/atspi/accessible/secret");
    const QString name = QStringLiteral("/org/a11y/atspi/accessible/name");
    desktop.setRole(secret, 40);
    desktop.setRole(name, 79);

    auto recognizer = std::make_shared<Answering>();
    DesktopDictation dictation([recognizer](Config::DictationEngine) { return recognizer; }, platform::InputLayer::portals);
    dictation.reloadSettings(enabledWith("key:96"));
    // Readiness, the portal's two grants and the accessibility listener are waited for one by one,
    // so a failure shows which part did not come up. The device request must have been made
    // exactly once.
    ASSERT_TRUE(waitUntil([&] { return dictation.controller().status().kind == Kind::ready; }))
        << int(dictation.controller().status().kind);
    ASSERT_TRUE(waitUntil([&] { return portal.bound() && portal.devicesAsked() == 1; }));
    // A focus change sent before the listener has registered would go unheard, and the password
    // check would then work from no focus at all.
    ASSERT_TRUE(waitUntil([&] { return !desktop.registeredEvents().empty(); }));

    const DictationHistory history{DictationHistory::defaultFile()};
    // One whole dictation: hold the key, let go, then check the pasted keys, the restored
    // clipboard and the phrase. Both focus cases run it, so the password case proves its paste by
    // the same checks.
    auto turn = [&] {
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // The portal's key list grows over both turns. The second starts with at least 4 entries
        // already there, and only those after this count are compared.
        const auto keysBefore = portal.keys().size();
        portal.activate(true);
        pumpFor(800);
        portal.activate(false);
        EXPECT_TRUE(waitUntil([&] { return portal.keys().size() >= keysBefore + 4; }, std::chrono::seconds(15)));
        // Checked after the paste keys have arrived: the clipboard held "before" from the start of
        // the turn, so an earlier check would pass without any paste.
        EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("before"); },
                              std::chrono::seconds(10)));
        const auto keys = portal.keys();
        using Key = FakePortal::Key;
        // The first symbol goes down first and comes up last, enclosing the second. Comparing the
        // whole tail also catches keys sent beyond the four waited for.
        EXPECT_EQ(std::vector<Key>(keys.begin() + long(keysBefore), keys.end()),
                  (std::vector<Key>{{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}}));
        EXPECT_EQ(dictation.lastPhrase(), "hello through the portal");
    };

    // The focus is taken once its object's role is asked.
    desktop.focus(name);
    // back() on an empty list is undefined, hence the check before it. The later wait for the
    // password field can leave it out, as this one has already seen an entry.
    ASSERT_TRUE(waitUntil([&] { return !desktop.rolesAsked().empty() && desktop.rolesAsked().back() == name; }));
    turn();
    ASSERT_EQ(history.all().size(), 1u);
    EXPECT_TRUE(history.all()[0].pasted);

    // The focus moves into a password field: the text is still pasted, but not kept.
    desktop.focus(secret);
    ASSERT_TRUE(waitUntil([&] { return desktop.rolesAsked().back() == secret; }));
    turn();
    // Still the one entry of the first turn. Both turns give the same phrase, so the count, not
    // the text, tells whether the second was kept.
    EXPECT_EQ(history.all().size(), 1u);
    dictation.finishForTermination();
}

}  // namespace
