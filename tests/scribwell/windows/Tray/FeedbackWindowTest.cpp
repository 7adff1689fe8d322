/*
 * Drives the feedback window from typing to its result, with a real outbox and a small HTTP server
 * on this machine in place of the feedback service. Send passes the text to the outbox, which
 * posts it through the sender it was given and reports back through its change callback, and the
 * window then moves to another phase. The server decides the outcome: 204 accepts, 422 refuses,
 * and a stopped server stands for a lost connection. The result arrives after the click has
 * returned, so the tests wait for a phase before they read the form.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTest>
#include <atomic>
#include <mutex>

#include "PrivateBus.h"
#include "Screenshots.h"
#include "scribwell/core/Feedback/FeedbackOutbox.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/Tray/FeedbackWindow.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using Kind = FeedbackWindow::PhaseKind;

namespace {

// The feedback service on 127.0.0.1; it can be down (the port closed) and come back.
class Service {
public:
    Service() { up(); }
    void up() {
        // A stopped server is replaced by a new one whose address may differ, so the URL is stored
        // anew each time.
        server_ = std::make_unique<testsupport::LoopbackServer>();
        server_->server().Post("/feedback", [this](const httplib::Request&, httplib::Response& response) {
            // Read for every request, so a test can change the answer between two sends. It is
            // atomic because the server handles requests outside the test's thread.
            response.status = status.load();
        });
        server_->start();
        std::lock_guard lock(mutex_);
        url_ = server_->baseUrl() + "/feedback";
    }
    // The old URL stays in place, so a send made now goes to a closed port and fails as a lost
    // connection.
    void down() { server_->stop(); }
    FeedbackOutbox::Send send() {
        // The sender keeps a pointer to this object, so the service must outlive the outbox that
        // holds the sender.
        return [this](const FeedbackMessage& m) {
            std::string url;
            {
                // The lock covers only the copy of the URL. Holding it during the request would
                // make up() wait for the network.
                std::lock_guard lock(mutex_);
                url = url_;
            }
            return Feedback::send(m, url);
        };
    }
    std::atomic<int> status{204};

private:
    std::mutex mutex_;
    std::string url_;
    std::unique_ptr<testsupport::LoopbackServer> server_;
};

// The order of the members matters, since they are destroyed from last to first: the window goes
// before the outbox it was built on, the outbox before the service its sender points to, and the
// folder last.
struct Form {
    testsupport::TempDir dir;
    Service service;
    std::unique_ptr<FeedbackOutbox> outbox;
    std::unique_ptr<FeedbackWindow> window;

    explicit Form(std::filesystem::path file = {}) {
        if (file.empty()) file = dir / "feedback/outbox.json";
        outbox = std::make_unique<FeedbackOutbox>(file, std::vector<FeedbackOutbox::Delay>{}, service.send());
        outbox->onChange = [this] {
            // The outbox exists before the window does, so a change reported in between has no
            // window to go to and is dropped.
            if (window) window->outboxChanged();
        };
        // A made-up home folder, user and computer name keep the path checks independent of the
        // machine that runs the tests.
        window = std::make_unique<FeedbackWindow>(*outbox, "1.4", Feedback::Identity{"/home/alice", "alice", "box"});
    }
    template <class T>
    T* find(const char* name) const {
        return window->panel()->findChild<T*>(name);
    }
    QPlainTextEdit* text() const { return find<QPlainTextEdit>("feedback.text"); }
    VeskButton* send() const { return find<VeskButton>("feedback.send"); }
    QLabel* note() const { return find<QLabel>("feedback.note"); }
    // isVisibleTo tells whether the widget would show if the panel did, so the answer does not
    // depend on the panel being open.
    bool noteShown() const { return find<QWidget>("feedback.noteWell")->isVisibleTo(window->panel()); }
    bool counterShown() const { return find<QLabel>("feedback.counter")->isVisibleTo(window->panel()); }
    void type(const QString& t) const { text()->setPlainText(t); }
    void sendAndWait(Kind until) const {
        QTest::mouseClick(send(), Qt::LeftButton);
        // A failed ASSERT in a helper leaves only the helper; the calling test runs on to its own
        // checks.
        ASSERT_TRUE(testbus::waitUntil([&] { return window->phase().kind == until; }, std::chrono::seconds(20)));
    }
};
}  // namespace

TEST(FeedbackWindow, TheFormFollowsWhatIsTyped) {
    Form f;
    f.window->show();
    EXPECT_EQ(f.find<QLabel>("feedback.prompt")->text(), "What could be better?");
    EXPECT_EQ(f.find<QLabel>("feedback.placeholder")->text(), "What is missing or in the way");
    EXPECT_FALSE(f.counterShown());
    EXPECT_FALSE(f.noteShown());
    EXPECT_FALSE(f.send()->isEnabled());
    EXPECT_EQ(f.window->panel()->width(), FeedbackWindow::width);
    const int formHeight = f.window->panel()->height();

    QTest::keyClicks(f.text(), "   ");
    // Spaces alone count as an empty text.
    EXPECT_FALSE(f.send()->isEnabled());
    QTest::keyClicks(f.text(), "a");
    EXPECT_TRUE(f.send()->isEnabled());

    // The counter shows near the limit and turns red past it.
    struct Case {
        int letters;
        bool shown;
        bool red;
        bool sendable;
    };
    // The lengths sit on the edges: 3499 is the last without a counter, 3500 the first with one,
    // and 3801 the first that is too long. The counter's text is kept up to date even while it is
    // hidden, as the first case shows.
    for (const auto& c : {Case{3499, false, false, true}, Case{3500, true, false, true}, Case{3801, true, true, false}}) {
        f.type(QString(c.letters, 'x'));
        EXPECT_EQ(f.counterShown(), c.shown) << c.letters;
        EXPECT_EQ(f.send()->isEnabled(), c.sendable) << c.letters;
        auto* counter = f.find<QLabel>("feedback.counter");
        EXPECT_EQ(counter->text(), QString::number(c.letters) + " of 3800");
        EXPECT_EQ(counter->palette().color(QPalette::WindowText),
                  (c.red ? Brand::recording : Brand::sub).on(counter)) << c.letters;
    }
    // Trimming brings an over-long raw text back under the limit.
    f.type(QString(3800, 'x') + "\n\n\n");
    // The raw text has 3803 characters; without the three line breaks at its end it has exactly
    // 3800, which is still allowed.
    EXPECT_TRUE(f.send()->isEnabled());

    // A path shows the note, and leaving it hides the note again.
    f.type("it fails on /home/alice/Recordings/today");
    EXPECT_TRUE(f.noteShown());
    EXPECT_EQ(f.note()->text(),
              "There is a file path in the text. It is replaced before sending, so the path itself never goes out.");
    EXPECT_GT(f.window->panel()->height(), formHeight);
    f.type("it fails");
    EXPECT_FALSE(f.noteShown());
    EXPECT_EQ(f.window->panel()->height(), formHeight);

    // The bug segment changes the prompt and the placeholder only.
    auto* kinds = f.find<VeskSegments>("feedback.kind");
    kinds->setSelectedSegment(1);
    f.window->kindChanged();
    EXPECT_EQ(f.find<QLabel>("feedback.prompt")->text(), "What went wrong?");
    EXPECT_EQ(f.text()->toPlainText(), "it fails");

    // A contact too long leaves Send enabled, but nothing is sent.
    f.find<VeskField>("feedback.contact")->setText(QString(201, 'c'));
    EXPECT_TRUE(f.send()->isEnabled());
    QTest::mouseClick(f.send(), Qt::LeftButton);
    EXPECT_EQ(f.window->phase().kind, Kind::editing);
    EXPECT_TRUE(f.outbox->messages().empty());
    screenshots::saveBothLooks(f.window->panel(), "feedback-form", [&] { f.type("it fails on ~/notes.txt"); });
}

TEST(FeedbackWindow, ThanksOrWaitsAndThenThanks) {
    Form f;
    f.window->show();
    f.type("more colours");
    f.sendAndWait(Kind::sent);
    EXPECT_EQ(f.find<QLabel>("feedback.resultTitle")->text(), "Thank you, the team has it");
    EXPECT_EQ(f.find<QLabel>("feedback.resultDetail")->text(), "You left no contact, so we won't be able to reply.");
    screenshots::saveBothLooks(f.window->panel(), "feedback-sent");

    // Return is Done, which closes; the next opening shows an empty form.
    auto* done = f.find<VeskButton>("feedback.done");
    EXPECT_EQ(done->shortcut(), QKeySequence(Qt::Key_Return));
    EXPECT_EQ(f.window->panel()->findChild<QShortcut*>("feedback.sendKey")->key(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    EXPECT_EQ(f.find<VeskButton>("feedback.cancel")->shortcut(), QKeySequence(Qt::Key_Escape));
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_FALSE(f.window->panel()->isVisible());
    EXPECT_EQ(f.window->phase().kind, Kind::editing);
    EXPECT_TRUE(f.text()->toPlainText().isEmpty());

    f.service.down();
    f.window->show();
    f.type("  offline idea with ~/x  ");
    f.find<VeskField>("feedback.contact")->setText("me@example.org");
    f.sendAndWait(Kind::queued);
    // The quote shows the text as it goes out: trimmed, and with the path replaced by a Russian
    // placeholder even in the English form.
    EXPECT_EQ(f.find<QLabel>("feedback.resultQuote")->text(), "offline idea with [путь]");
    EXPECT_EQ(f.find<QLabel>("feedback.resultTitle")->text(), "No connection right now. Your text is saved");
    screenshots::saveBothLooks(f.window->panel(), "feedback-waiting");

    f.service.up();
    // The window is still showing the queued result; the flush sends the saved message to the new
    // address, and the window turns to thanks without another click.
    f.outbox->flush();
    ASSERT_TRUE(testbus::waitUntil([&] { return f.window->phase().kind == Kind::sent; }, std::chrono::seconds(20)));
    EXPECT_EQ(f.find<QLabel>("feedback.resultDetail")->text(), "If we need details, we'll write to you.");
}

TEST(FeedbackWindow, ARefusedTextStaysInTheFormAndInTheOutbox) {
    Form f;
    f.window->show();
    f.service.status = 422;
    f.type("rejected words");
    // The phase is already editing before the click, so waiting for editing at once would succeed
    // before anything was sent. Waiting for sending first makes the next wait see the return from
    // it.
    f.sendAndWait(Kind::sending);
    ASSERT_TRUE(testbus::waitUntil([&] { return f.window->phase().kind == Kind::editing; }, std::chrono::seconds(20)));
    EXPECT_TRUE(f.noteShown());
    EXPECT_EQ(f.note()->text(), "The server did not accept this message. Your text is still here, so you can copy or change it.");
    EXPECT_EQ(f.text()->toPlainText(), "rejected words");
    // Kept until the user lets it go: quitting now loses nothing.
    ASSERT_EQ(f.outbox->messages().size(), 1u);
    EXPECT_TRUE(f.outbox->messages()[0].refused);
    screenshots::saveBothLooks(f.window->panel(), "feedback-refused");

    // A refusal note survives edits without a path.
    f.type("rejected words, changed");
    EXPECT_TRUE(f.noteShown());

    // Sending the changed text puts it in the refused one's place.
    f.service.status = 204;
    f.sendAndWait(Kind::sent);
    // Neither the refused message nor its replacement is left: the new one took the old one's
    // place and was then delivered.
    EXPECT_TRUE(f.outbox->messages().empty());
}

TEST(FeedbackWindow, GivesBackARefusedMessageWhenOpenedEmpty) {
    // Declared before the form, so the folder is still there for as long as the outbox uses its
    // file.
    testsupport::TempDir dir;
    auto file = dir.write("outbox.json",
                          R"([{"id":"6F1C0B4E-8A27-4B43-9E0B-0C6D7A1B2C3D","kind":"bug","text":"it crashed","contact":"@me","version":"1.3","refused":true}])");
    Form f(file);
    f.window->show();
    EXPECT_EQ(f.text()->toPlainText(), "it crashed");
    EXPECT_EQ(f.find<VeskField>("feedback.contact")->text(), "@me");
    // Segment 1 is the bug kind, restored from the saved message along with its text and contact.
    EXPECT_EQ(f.find<VeskSegments>("feedback.kind")->selectedSegment(), 1);
    EXPECT_TRUE(f.noteShown());
    // Still in the outbox until the user empties the form or sends anew.
    EXPECT_EQ(f.outbox->messages().size(), 1u);
    f.type("");
    EXPECT_TRUE(f.outbox->messages().empty());
}

TEST(FeedbackWindow, NeitherSentNorSavedKeepsTheFormFilled) {
    testsupport::TempDir dir;
    // A plain file named like the parent folder makes it impossible to create the outbox's folder,
    // whatever rights the user running the test has.
    dir.write("blocked", "a file where the folder should be");
    Form f(dir / "blocked/feedback/outbox.json");
    f.service.down();
    f.window->show();
    f.type("keep me");
    f.find<VeskField>("feedback.contact")->setText("  @me ");
    f.sendAndWait(Kind::sending);
    ASSERT_TRUE(testbus::waitUntil([&] { return f.window->phase().kind == Kind::editing; }, std::chrono::seconds(20)));
    EXPECT_EQ(f.note()->text(),
              "No connection, and the text could not be saved on this computer. Copy it before closing the window.");
    EXPECT_EQ(f.text()->toPlainText(), "keep me");
    // The contact keeps its spaces: after a failure the form holds what was typed, not a trimmed
    // copy.
    EXPECT_EQ(f.find<VeskField>("feedback.contact")->text(), "  @me ");
    EXPECT_TRUE(f.outbox->messages().empty());
}
