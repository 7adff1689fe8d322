// Opens the recordings window over a recordings folder on the offscreen
// platform and prints what it shows: one "row: <title>" line per meeting on
// the home page, then "summary: <text>" of the meeting it selects. For tests
// that run the window in a process of its own (under a seccomp filter, which
// can't be taken off the process that has it).
//   recordings_window_rows <home> <recordings folder>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBrowser>

#include "platform/fs/FileLock.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/windows/RecordingsWindow/RecordingsHomePage.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <home> <recordings folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::LockWait::markWindowThread();
    scribwell::Home::Scope home(scribwell::Home{argv[1], {}, false, nullptr});

    const std::filesystem::path root = argv[2];
    scribwell::RecordingsWindow window(root);
    QElapsedTimer waited;
    waited.start();
    while (window.scanning != 0 || window.scans == 0) {
        if (waited.elapsed() > 20000) {
            std::fprintf(stderr, "the window's scan didn't end\n");
            return 3;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    window.showSection(scribwell::RecordingsWindow::Section::home);
    QCoreApplication::processEvents();
    for (const auto& item : window.homePage->items)
        std::printf("row: %s\n", item.title.value_or(item.name).c_str());
    if (auto item = window.selected()) {
        window.open(*item);
        QCoreApplication::processEvents();
        std::printf("summary: %s\n", window.summaryText->toPlainText().toStdString().c_str());
    }
    std::fflush(stdout);
    return 0;
}
