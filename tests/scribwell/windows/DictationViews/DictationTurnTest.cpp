// One whole dictation on a private X display and a private sound server: the
// key held and released by another X client, the sine source as the voice, a
// recogniser that answers at once, and the text arriving in a focused window
// by the paste key, the clipboard's earlier text brought back afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QThread>

#include <atomic>

#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Dictation/DictationHistory.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/DictationViews/DesktopDictation.h"
#include "scribwell/windows/DictationViews/SystemDictationClipboard.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro, not the controller's type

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

template <class Pred>
bool pumpUntil(Pred done, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        QThread::msleep(5);
    }
    return false;
}

void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

TEST(DictationTurn, AHeldKeyTypesTheSpokenTextIntoTheFocusedWindow) {
    testsupport::TempHome dir;
    interface_language::Scope english(InterfaceLanguage::english);
    testsupport::PulseServer sound;
    sound.pactl({"set-default-source", "mic"});

    QWidget window;
    window.setObjectName(QStringLiteral("target"));
    auto* field = new QLineEdit(&window);
    window.resize(400, 80);
    window.show();
    window.activateWindow();
    field->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == field && window.isActiveWindow(); }));

    auto recognizer = std::make_shared<Answering>();
    DesktopDictation dictation([recognizer](Config::DictationEngine) { return recognizer; });
    DictationService::Settings settings;
    settings.enabled = true;
    settings.key = "key:96";  // F5
    dictation.reloadSettings(settings);
    ASSERT_TRUE(pumpUntil([&] { return dictation.controller().status().kind == DictationController::Status::Kind::ready; }))
        << int(dictation.controller().status().kind);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    pumpFor(100);

    Typist typist;
    ASSERT_TRUE(typist.display);
    typist.key(XK_F5, true);
    pumpFor(800);
    typist.key(XK_F5, false);

    ASSERT_TRUE(pumpUntil([&] { return field->text() == QStringLiteral("hello from the microphone"); }))
        << field->text().toStdString();
    EXPECT_GT(recognizer->heard.load(), 8000u);
    // The key itself never reached the window, and the clipboard holds its earlier text again.
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("before"); }))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(dictation.lastPhrase(), "hello from the microphone");

    const auto entries = DictationHistory{DictationHistory::defaultFile()}.all();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].pasted);
    EXPECT_EQ(entries[0].engine, "scripted");
    dictation.finishForTermination();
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
