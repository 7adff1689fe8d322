// Whole dictations on a private X display and a private sound server: the
// key held and released by another X client, the sine source as the voice, a
// recogniser that answers at once, and the text arriving in a focused window
// by the paste key, the clipboard's earlier text brought back afterwards.
// The window notes every key event it receives, so the tests can tell which
// keys the dictation key's grab kept from it and which it let through.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>

#include <atomic>
#include <vector>

#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Dictation/DictationHistory.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/DictationViews/DesktopDictation.h"
#include "scribwell/windows/DictationViews/SystemDictationClipboard.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"
#include "tests/support/TurnEventLoop.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro, not the controller's type
#undef KeyPress  // Xlib's event numbers, not Qt's event types
#undef KeyRelease

using namespace scribwell;

namespace {

struct Answering : DictationRecognizer {
    std::atomic<size_t> heard{0};
    std::string name() const override { return "scripted"; }
    void prepare(std::function<void(double)>, std::stop_token) override {}
    std::string transcribe(const std::vector<float>& samples, std::stop_token) override {
        heard = samples.size();
        return "  hello from the microphone ";
    }
    void release() override {}
};

// Another client of the display, pressing keys as a person would.
struct Typist {
    Display* display = XOpenDisplay(nullptr);
    ~Typist() {
        if (display) XCloseDisplay(display);
    }
    void key(KeySym sym, bool press) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), press ? True : False, CurrentTime);
        XFlush(display);
    }
};

void pumpFor(int ms) {
    testsupport::turnUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// The key events a widget receives: X key symbol and press or release.
struct KeyLog : QObject {
    struct Entry {
        unsigned long keysym;
        bool press;
    };
    std::vector<Entry> entries;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            entries.push_back({key->nativeVirtualKey(), event->type() == QEvent::KeyPress});
        }
        return QObject::eventFilter(watched, event);
    }
    int count(KeySym sym, bool press) const {
        int n = 0;
        for (const auto& e : entries)
            if (e.keysym == sym && e.press == press) ++n;
        return n;
    }
    int countOf(KeySym sym) const { return count(sym, true) + count(sym, false); }
};

QWidget* hudView() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("dictation.hud")) return w;
    return nullptr;
}

// What the HUD shows now; empty while hidden.
QString hudText() {
    QWidget* view = hudView();
    if (!view || !view->isVisible()) return {};
    auto* label = view->findChild<QLabel*>(QStringLiteral("dictation.hud.label"));
    return label ? label->text() : QString();
}

// A focused text field in a window of the test's own, the program's dictation
// with a scripted recogniser and the given key, and another client that types.
struct TurnFixture : ::testing::Test {
    testsupport::TempHome dir;
    interface_language::Scope english{InterfaceLanguage::english};
    testsupport::PulseServer sound;
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    KeyLog keys;
    std::shared_ptr<Answering> recognizer = std::make_shared<Answering>();
    std::unique_ptr<DesktopDictation> dictation;
    Typist typist;

    void SetUp() override {
        ASSERT_TRUE(typist.display);
        sound.pactl({"set-default-source", "mic"});
        window.setObjectName(QStringLiteral("target"));
        window.resize(400, 80);
        window.show();
        window.activateWindow();
        field->setFocus();
        field->installEventFilter(&keys);
        ASSERT_TRUE(testsupport::turnUntil([&] { return QApplication::focusWidget() == field && window.isActiveWindow(); }));
    }

    void TearDown() override {
        if (dictation) dictation->finishForTermination();
        dictation.reset();
    }

    void dictateWith(const std::string& key) {
        dictation = std::make_unique<DesktopDictation>([r = recognizer](Config::DictationEngine) { return r; });
        DictationService::Settings settings;
        settings.enabled = true;
        settings.key = key;
        dictation->reloadSettings(settings);
        ASSERT_TRUE(testsupport::turnUntil(
            [&] { return dictation->controller().status().kind == DictationController::Status::Kind::ready; }))
            << int(dictation->controller().status().kind);
    }

    static std::vector<DictationRecord> history() { return DictationHistory{DictationHistory::defaultFile()}.all(); }
};

TEST_F(TurnFixture, AHeldKeyTypesTheSpokenTextIntoTheFocusedWindow) {
    dictateWith("key:96");  // F5
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    pumpFor(100);

    typist.key(XK_F5, true);
    ASSERT_TRUE(testsupport::turnUntil([] { return hudText() == QStringLiteral("Listening…"); })) << hudText().toStdString();
    pumpFor(800);
    typist.key(XK_F5, false);

    ASSERT_TRUE(testsupport::turnUntil([&] { return field->text() == QStringLiteral("hello from the microphone"); }))
        << field->text().toStdString();
    EXPECT_GT(recognizer->heard.load(), 8000u);
    // The clipboard holds its earlier text again, and the HUD has gone.
    ASSERT_TRUE(testsupport::turnUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("before"); }))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(hudText(), QString());
    EXPECT_EQ(dictation->lastPhrase(), "hello from the microphone");
    // The key itself, its repeats included, never reached the window.
    EXPECT_EQ(keys.countOf(XK_F5), 0);

    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].pasted);
    EXPECT_EQ(entries[0].engine, "scripted");
}

TEST_F(TurnFixture, ThePasteKeyAsTheDictationKeyStillPastesTheText) {
    dictateWith("control+key:9");  // Ctrl+V
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    pumpFor(100);

    typist.key(XK_Control_L, true);
    typist.key(XK_v, true);
    ASSERT_TRUE(testsupport::turnUntil([] { return hudText() == QStringLiteral("Listening…"); })) << hudText().toStdString();
    pumpFor(800);
    typist.key(XK_v, false);
    typist.key(XK_Control_L, false);

    // The program's own Ctrl+V passes its grab and pastes the phrase.
    ASSERT_TRUE(testsupport::turnUntil([&] { return field->text() == QStringLiteral("hello from the microphone"); }))
        << field->text().toStdString();
    ASSERT_TRUE(testsupport::turnUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("before"); }));
    EXPECT_EQ(hudText(), QString());
    // The user's V never arrived (it would have pasted "before"): the one V
    // press and release the window saw are the program's paste. Ctrl is not
    // the dictation key's own and reaches the window.
    EXPECT_EQ(keys.count(XK_v, true), 1);
    EXPECT_EQ(keys.count(XK_v, false), 1);
    EXPECT_GE(keys.count(XK_Control_L, false), 1);

    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].pasted);
    EXPECT_EQ(entries[0].text, "hello from the microphone");
}

TEST_F(TurnFixture, AKeyTypedWhileTheKeyIsHeldCancelsTheDictationAndReachesTheWindow) {
    dictateWith("key:96");  // F5

    typist.key(XK_F5, true);
    ASSERT_TRUE(testsupport::turnUntil([] { return hudText() == QStringLiteral("Listening…"); })) << hudText().toStdString();
    typist.key(XK_a, true);
    typist.key(XK_a, false);
    // The dictation ends without a word, and the typed key is in the field.
    ASSERT_TRUE(testsupport::turnUntil([&] { return field->text() == QStringLiteral("a") && hudText().isEmpty(); }))
        << field->text().toStdString() << " / " << hudText().toStdString();
    pumpFor(300);
    typist.key(XK_F5, false);
    // The keyboard is the window's again once the key is up.
    typist.key(XK_b, true);
    typist.key(XK_b, false);
    ASSERT_TRUE(testsupport::turnUntil([&] { return field->text() == QStringLiteral("ab"); })) << field->text().toStdString();
    pumpFor(300);

    EXPECT_EQ(keys.count(XK_a, true), 1);
    EXPECT_EQ(keys.count(XK_a, false), 1);
    // Neither the key's press nor its release (which came after the typed key) reached the window.
    EXPECT_EQ(keys.countOf(XK_F5), 0);
    EXPECT_EQ(hudText(), QString());
    EXPECT_EQ(recognizer->heard.load(), 0u);
    EXPECT_EQ(dictation->lastPhrase(), std::nullopt);
    EXPECT_TRUE(history().empty());
}

// While dictation can't run (its model is not on this computer), its key
// stays the desktop's: with Ctrl+V as the dictation key, another client's
// Ctrl+V still pastes into the focused window.
TEST_F(TurnFixture, WhileDictationCannotRunItsKeyStaysTheDesktops) {
    struct Missing : DictationRecognizer {
        std::string name() const override { return "missing"; }
        void prepare(std::function<void(double)>, std::stop_token) override {
            throw std::runtime_error("The Parakeet v3 model is not on this computer");
        }
        std::string transcribe(const std::vector<float>&, std::stop_token) override { return {}; }
        void release() override {}
    };
    dictation = std::make_unique<DesktopDictation>(
        [](Config::DictationEngine) { return std::make_shared<Missing>(); });
    DictationService::Settings settings;
    settings.enabled = true;
    settings.key = "control+key:9";  // Ctrl+V
    dictation->reloadSettings(settings);
    ASSERT_TRUE(testsupport::turnUntil(
        [&] { return dictation->controller().status().kind == DictationController::Status::Kind::failed; }));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted as always"));
    pumpFor(100);

    typist.key(XK_Control_L, true);
    typist.key(XK_v, true);
    typist.key(XK_v, false);
    typist.key(XK_Control_L, false);
    ASSERT_TRUE(testsupport::turnUntil([&] { return field->text() == QStringLiteral("pasted as always"); }))
        << field->text().toStdString();
    EXPECT_EQ(keys.count(XK_v, true), 1);
    EXPECT_EQ(hudText(), QString());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!testsupport::XvfbServer::available() || !testsupport::PulseServer::available()) {
        std::puts("no Xvfb or pulseaudio: skipped");
        return 0;
    }
    testsupport::XvfbServer x;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
