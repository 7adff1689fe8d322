// The meeting chat view driven as a user would, with back-ends that answer
// from the test and real session folders.
#include "scribwell/windows/MeetingChatView/MeetingChatView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <future>
#include <mutex>

#include "PrivateBus.h"
#include "Screenshots.h"
#include "scribwell/core/Companion/ChatCommands.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "tests/scribwell/core/Companion/MeetingRoot.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace scribwell;
using Message = MeetingChat::Message;

namespace {

// A language model the test controls: answers from a function, or holds
// each question until released.
struct Model {
    // Held by the back-end while it records the prompt and copies the other fields. The tests
    // change the fields without it, so they do that only between questions.
    std::mutex mutex;
    std::vector<std::string> prompts;
    std::function<std::string(const std::string&)> answer = [](const std::string&) { return "Friday [00:05]."; };
    // A default one is not valid and holds nothing back. Once its promise is fulfilled it stays
    // open, so later questions pass through it without a reset.
    std::shared_future<void> gate;
};

struct ChatViewTest : ::testing::Test {
    llmtest::TestHome home;
    testsupport::TempDir root;
    // Shared with the back-end's closures, which may still be held when the fixture lets go of its
    // own pointer.
    std::shared_ptr<Model> model = std::make_shared<Model>();
    std::unique_ptr<MeetingChatView> view;
    fs::path a, b;

    void SetUp() override {
        // Puts one back-end named "ollama" in place of the real ones. The preference still goes
        // through LLMBackend::chain, so a config that says "none" leaves no model to ask.
        home.rebind({}, false, [model = model](const std::string& preference) {
            LLMBackend::List list = {LLMBackend::make(
                "ollama", std::nullopt, 36000, false,
                [model](const std::string&, const std::string& prompt, std::stop_token) {
                    // Gate and answer are copied under the lock and used after it is dropped.
                    // Waiting on the gate with the mutex held would block anyone else who needs
                    // the model's fields.
                    std::shared_future<void> gate;
                    std::function<std::string(const std::string&)> answer;
                    {
                        std::lock_guard lock(model->mutex);
                        model->prompts.push_back(prompt);
                        gate = model->gate;
                        answer = model->answer;
                    }
                    if (gate.valid()) gate.wait();
                    return answer(prompt);
                })};
            return LLMBackend::chain(preference, list);
        });
        Transcript t;
        t.segments = {{"them", 5000, 6000, "Let's ship on Friday."}};
        a = companiontest::Meeting{.name = "a", .transcript = t}.write(root.path());
        b = companiontest::Meeting{.name = "b", .transcript = t}.write(root.path());
        view = std::make_unique<MeetingChatView>();
        view->resize(520, 420);
        // By default a question finds no sources. A test that wants an answer from the model has
        // to replace this, mostly through askAboutTheFolder().
        view->sourcesForQuestion = [](const std::string&, std::function<void(std::vector<MeetingChat::Source>)> reply) {
            reply({});
        };
    }

    // Finds a widget by its object name. ASSERT_NE cannot be used in a function that returns a
    // value, so a missing widget is reported by name and the null is still returned.
    template <class T>
    T* child(const char* name) {
        auto* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    VeskField* field() { return child<VeskField>("chat.question"); }
    VeskButton* send() { return child<VeskButton>("chat.send"); }
    VeskButton* clear() { return child<VeskButton>("chat.clear"); }
    QToolButton* commands() { return child<QToolButton>("chat.commands"); }
    std::string status() { return child<QLabel>("chat.status")->text().toStdString(); }
    std::string shown() { return child<QTextBrowser>("meeting-words")->toPlainText().toStdString(); }
    // The meeting of the view is the only source of every question.
    void askAboutTheFolder() {
        // The folder is looked up when the question is asked, not when this is set, so it follows
        // the view from meeting to meeting. It needs a view that shows a folder: after
        // show(std::nullopt) there is no dir() to dereference.
        view->sourcesForQuestion = [this](const std::string&,
                                          std::function<void(std::vector<MeetingChat::Source>)> reply) {
            reply({MeetingChat::source(*view->conversation().dir())});
        };
    }
    void typeAndReturn(const std::string& text) {
        field()->setText(QString::fromStdString(text));
        QTest::keyClick(field(), Qt::Key_Return);
    }
    // Waits until no question is running and gives false after ten seconds, so callers assert on
    // it before they read results. It asks about the view as a whole, which also covers a question
    // put to a meeting that is no longer shown.
    bool settled() {
        return testbus::waitUntil([this] { return !view->conversation().isAsking(); }, std::chrono::seconds(10));
    }
};

TEST_F(ChatViewTest, StartsEmptyWithTheExampleAndThePrivacyNote) {
    view->show(std::nullopt);
    EXPECT_EQ(shown(), ChatConversation::exampleText());
    EXPECT_EQ(status(), "The question and the meeting's words go to the model that writes your summaries.");
    EXPECT_FALSE(clear()->isEnabled());
    EXPECT_TRUE(send()->isEnabled());
    EXPECT_EQ(field()->placeholderText().toStdString(), "Ask about this meeting");
    EXPECT_EQ(commands()->accessibleName().toStdString(), "Saved questions");

    // The margin applies to the left and right sides; the top stays at 4 and the bottom at 16.
    view->setMargin(24);
    const QMargins margins = view->layout()->contentsMargins();
    EXPECT_EQ(margins, QMargins(24, 4, 24, 16));
}

TEST_F(ChatViewTest, AnAnswerIsShownWithLinkedCitationsAndSaved) {
    view->show(a);
    askAboutTheFolder();
    std::vector<std::pair<fs::path, int64_t>> opened;
    view->onOpen = [&](const fs::path& dir, int64_t ms) { opened.push_back({dir, ms}); };

    // The spaces around the question are there to be trimmed: neither the shown text nor the saved
    // file has them.
    typeAndReturn("  When do we ship?  ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(field()->text(), "");
    EXPECT_EQ(shown(), "When do we ship?\n\nFriday [00:05].\n\n");
    EXPECT_EQ(testsupport::readText(a / "chat.json"),
              R"([{"role":"person","text":"When do we ship?"},{"role":"model","text":"Friday [00:05]."}])");
    EXPECT_TRUE(clear()->isEnabled());
    EXPECT_EQ(status(), ChatConversation::privacyNote());

    // The citation is a link: a click plays the meeting from that moment.
    auto* output = child<QTextBrowser>("meeting-words");
    output->grab();  // lays the text out
    // Two past the bracket puts the cursor inside the citation, where charFormat() gives the
    // link's format. The question takes 16 characters, the two line breaks 2 and "Friday " 7, so
    // the bracket is at 25 and the cursor at 27. The text is ASCII, so byte offsets and document
    // positions agree.
    const int at = int(shown().find("[00:05]")) + 2;
    QTextCursor cursor(output->document());
    cursor.setPosition(at);
    // The link carries the moment in milliseconds and then the folder: [00:05] becomes 5000.
    EXPECT_EQ(cursor.charFormat().anchorHref().toStdString(), "scribwell-chat:5000:" + a.string());
    // The click goes to the viewport because cursorRect() is in viewport coordinates.
    QTest::mouseClick(output->viewport(), Qt::LeftButton, {}, output->cursorRect(cursor).center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(a, int64_t(5000)));
}

TEST_F(ChatViewTest, BlankQuestionsAndQuestionsWhileBusyDoNothing) {
    view->show(a);
    askAboutTheFolder();
    // A question of nothing but white space is not asked, and the field keeps it instead of being
    // emptied.
    typeAndReturn(" \n ");
    EXPECT_EQ(field()->text(), " \n ");
    EXPECT_TRUE(view->conversation().turns().empty());

    std::promise<void> release;
    // The closed gate keeps the first question unanswered, so the busy state lasts for as long as
    // the checks below need it.
    model->gate = release.get_future().share();
    typeAndReturn("First?");
    EXPECT_TRUE(view->conversation().isAsking());
    EXPECT_EQ(status(), "Thinking…");
    EXPECT_FALSE(send()->isEnabled());
    EXPECT_FALSE(commands()->isEnabled());
    EXPECT_FALSE(clear()->isEnabled());
    // Only the buttons are locked while the model thinks; the next question can already be typed.
    EXPECT_TRUE(field()->isEnabled());
    typeAndReturn("Second?");
    EXPECT_EQ(field()->text(), "Second?");  // kept, not asked
    release.set_value();
    ASSERT_TRUE(settled());
    // Two turns are one question and its answer, and the single prompt shows that "Second?" never
    // reached the model.
    EXPECT_EQ(view->conversation().turns().size(), 2u);
    EXPECT_EQ(model->prompts.size(), 1u);
    EXPECT_TRUE(send()->isEnabled());
}

TEST_F(ChatViewTest, FailuresPutTheQuestionBackAndSayWhy) {
    view->show(a);
    // No sources at all.
    typeAndReturn("Anything?");
    ASSERT_TRUE(settled());
    EXPECT_EQ(field()->text(), "Anything?");
    EXPECT_TRUE(view->conversation().turns().empty());
    EXPECT_EQ(status(), "There are no transcribed meetings to read yet.");
    EXPECT_FALSE(fs::exists(a / "chat.json"));

    askAboutTheFolder();
    model->answer = [](const std::string&) -> std::string { throw LLMError::http(503, std::string(300, 'x')); };
    typeAndReturn("Anything?");
    ASSERT_TRUE(settled());
    // The back-end's part of the message is cut at 200 characters. "ollama: " takes 8 and "HTTP
    // 503: " takes 10, which leaves 182 of the 300 x's; the opening "No model answered. " is not
    // counted.
    EXPECT_EQ(status(), "No model answered. ollama: HTTP 503: " + std::string(200 - 18, 'x'));
    EXPECT_EQ(field()->text(), "Anything?");

    // Written between two questions: the setting takes effect on the next one, without a new view.
    home.writeConfig(R"({"summary": {"backend": "none"}})");
    typeAndReturn("Anything?");
    ASSERT_TRUE(settled());
    EXPECT_EQ(status(), "No model is set up to answer. Choose one in Settings, under Summary.");
    // None of the three failures left a file, so a question is saved only together with its
    // answer.
    EXPECT_FALSE(fs::exists(a / "chat.json"));
}

TEST_F(ChatViewTest, AnAnswerForAnotherMeetingGoesToThatMeeting) {
    // The second meeting starts with one pair of its own, so a stray answer would show up as more
    // than two turns.
    MeetingChat::save({{Message::Role::person, "Old?"}, {Message::Role::model, "Old."}}, b);
    view->show(a);
    askAboutTheFolder();
    std::promise<void> release;
    model->gate = release.get_future().share();
    typeAndReturn("About A?");
    // The meeting is switched while the question is still held at the gate. The view stays busy as
    // a whole, so the other meeting shows "Thinking…" and cannot send either.
    view->show(b);
    EXPECT_EQ(status(), "Thinking…");
    EXPECT_FALSE(send()->isEnabled());
    EXPECT_EQ(view->conversation().turns().size(), 2u);
    release.set_value();
    ASSERT_TRUE(settled());
    // The answer is saved with the meeting that was asked, though another one is on screen by
    // then.
    EXPECT_EQ(MeetingChat::load(a), (std::vector<Message>{{Message::Role::person, "About A?"},
                                                          {Message::Role::model, "Friday [00:05]."}}));
    EXPECT_EQ(view->conversation().turns().size(), 2u);
    EXPECT_EQ(status(), ChatConversation::privacyNote());

    // A failed answer for the other meeting is dropped.
    model->answer = [](const std::string&) -> std::string { throw LLMError::emptyResponse("ollama"); };
    // A promise can be fulfilled only once and the first gate is already open, so holding the
    // model again takes a new one.
    std::promise<void> again;
    model->gate = again.get_future().share();
    view->show(a);
    typeAndReturn("Lost?");
    view->show(b);
    again.set_value();
    ASSERT_TRUE(settled());
    // Still the pair from the first round. The failed question is not put back into the field
    // either, because the field now serves the other meeting.
    EXPECT_EQ(MeetingChat::load(a).size(), 2u);
    EXPECT_EQ(field()->text(), "");
}

TEST_F(ChatViewTest, ShowingAndClearing) {
    view->show(a);
    askAboutTheFolder();
    typeAndReturn("Q?");
    ASSERT_TRUE(settled());
    // The same folder again is not read again.
    testsupport::TempDir other;
    // Empties the saved file behind the view's back. The two turns still there after the next
    // show() can then only come from memory.
    MeetingChat::save({}, a);
    view->show(a);
    EXPECT_EQ(view->conversation().turns().size(), 2u);
    // Pointed at no folder: empty; a conversation there lives in memory.
    view->show(std::nullopt);
    EXPECT_TRUE(view->conversation().turns().empty());
    // Names a folder outright, as askAboutTheFolder() would look for one in a view that shows
    // none.
    view->sourcesForQuestion = [this](const std::string&, std::function<void(std::vector<MeetingChat::Source>)> reply) {
        reply({MeetingChat::source(a)});
    };
    typeAndReturn("Across meetings?");
    ASSERT_TRUE(settled());
    // Asking for no folder when none is shown counts as the same place, so the conversation in
    // memory survives.
    view->show(std::nullopt);
    EXPECT_EQ(view->conversation().turns().size(), 2u);

    view->show(a);
    // The file was emptied earlier in this test, so the two turns expected below can only be this
    // pair, read when the view comes back from the other meeting.
    MeetingChat::save({{Message::Role::person, "x"}, {Message::Role::model, "y"}}, a);
    view->show(b);
    view->show(a);
    EXPECT_EQ(view->conversation().turns().size(), 2u);
    QTest::mouseClick(clear(), Qt::LeftButton);
    // Clearing writes an empty list and leaves the file in place, unlike a meeting that was never
    // asked, which has no file.
    EXPECT_EQ(testsupport::readText(a / "chat.json"), "[]");
    EXPECT_EQ(shown(), ChatConversation::exampleText());
    EXPECT_FALSE(clear()->isEnabled());
}

TEST_F(ChatViewTest, SavedQuestionsFromTheCommandsMenu) {
    view->show(a);
    askAboutTheFolder();
    // Fetches the menu again on each call, so the titles reflect commands saved or deleted in
    // between.
    auto titles = [this] {
        std::vector<std::string> out;
        for (QAction* action : view->commandsMenu()->actions())
            out.push_back(action->isSeparator() ? "---" : action->text().toStdString());
        return out;
    };
    EXPECT_EQ(titles(), (std::vector<std::string>{"Decisions", "My promises", "Tasks by person", "Follow-up email",
                                                  "Open questions", "Risks", "---", "Save last question…"}));

    // Nothing asked yet: nothing to save.
    view->askName = [](const std::string&) -> std::optional<std::string> { return "never"; };
    view->commandsMenu()->actions().back()->trigger();
    EXPECT_EQ(status(), "Ask something first, then save it.");

    // Picking a command asks its prompt at once and empties the field.
    field()->setText("half typed");
    // The first entry is "Decisions". The turn it adds holds the command's whole prompt, not its
    // title.
    view->commandsMenu()->actions().front()->trigger();
    ASSERT_TRUE(settled());
    EXPECT_EQ(field()->text(), "");
    EXPECT_EQ(view->conversation().turns().front().message.text,
              "List what was decided, each with who decided it where that was said.");

    // The real dialog, driven through the keyboard, saves the latest question under the typed name.
    view.reset(new MeetingChatView());
    // The new view reads the conversation back from the folder, which is how it knows a last
    // question to save. It also has no askName set, so the dialog opens.
    view->show(a);
    // Has to be queued before saveLastQuestion(), which does not return while the dialog is open.
    // The timer fires inside the dialog's own event loop, when the dialog is the active modal
    // widget.
    QTimer::singleShot(0, [] {
        auto* dialog = QApplication::activeModalWidget();
        auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("chat.save.name")) : nullptr;
        if (!name) return;
        name->setText(QStringLiteral("Decided"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    view->saveLastQuestion();
    EXPECT_EQ(testsupport::readText(ChatCommands::directory() / "Decided.md"),
              "List what was decided, each with who decided it where that was said.");
    auto own = titles();
    // The user's own commands come right after the six built-in ones, so the first has index 6.
    // The "Delete" submenu then takes the last place that "Save last question…" had before.
    EXPECT_EQ(own[6], "Decided");
    EXPECT_EQ(own.back(), "Delete");

    // Deleting from the submenu removes the file; the submenu goes with the last one.
    QMenu* remove = view->commandsMenu()->actions().back()->menu();
    ASSERT_NE(remove, nullptr);
    remove->actions().front()->trigger();
    EXPECT_FALSE(fs::exists(ChatCommands::directory() / "Decided.md"));
    EXPECT_EQ(titles().back(), "Save last question…");
}

TEST_F(ChatViewTest, LinksOpenOnlyWhatIsSafe) {
    std::vector<std::pair<fs::path, int64_t>> opened;
    view->onOpen = [&](const fs::path& dir, int64_t ms) { opened.push_back({dir, ms}); };
    std::vector<std::string> outside;
    // The opener is shared by all views, so the old one is kept and put back at the end for the
    // tests that follow.
    auto previous = MeetingChatView::externalOpener();
    MeetingChatView::externalOpener() = [&](const QString& href) { outside.push_back(href.toStdString()); };

    // Only the first two colons separate fields. The rest is the path, so the colon in "a:b" stays
    // part of the folder's name.
    EXPECT_TRUE(view->openLink("scribwell-chat:12:/meetings/a:b"));
    // A link of the chat's own scheme counts as handled even when its time or folder cannot be
    // read; it just opens nothing.
    EXPECT_TRUE(view->openLink("scribwell-chat:x1:/meetings/a"));
    EXPECT_TRUE(view->openLink("scribwell-chat:12:"));
    EXPECT_TRUE(view->openLink("scribwell-chat:12"));
    EXPECT_EQ(opened, (std::vector<std::pair<fs::path, int64_t>>{{"/meetings/a:b", 12}}));

    // The result is false for links handed to the outside opener as well as for refused ones, so
    // the list of opened links is what tells them apart. Only https, http and mailto get through.
    for (const char* href : {"https://example.org/x", "http://example.org", "mailto:ann@example.org",
                             "file:///etc/passwd", "javascript:alert(1)", "ssh://host", "/etc/passwd", "x-app:open"})
        EXPECT_FALSE(view->openLink(QString::fromLatin1(href))) << href;
    EXPECT_EQ(outside, (std::vector<std::string>{"https://example.org/x", "http://example.org", "mailto:ann@example.org"}));
    MeetingChatView::externalOpener() = previous;
}

TEST_F(ChatViewTest, AConversationAndAnEmptyChatLayOutTidily) {
    // One answer holds bold text, a citation and a list, so a single picture covers all three.
    MeetingChat::save({{Message::Role::person, "What did we decide about the release?"},
                       {Message::Role::model, "We ship on **Friday** [00:05], after the review.\n\n- Anna sends the "
                                              "notes\n- Boris books the room"}},
                      a);
    view->show(a);
    screenshots::checkBothLooks(view.get(), QStringLiteral("meeting-chat"));
    MeetingChatView empty;
    empty.resize(520, 300);
    empty.setMargin(24);
    empty.show(std::nullopt);
    screenshots::checkBothLooks(&empty, QStringLiteral("meeting-chat-empty"));
}

}  // namespace
