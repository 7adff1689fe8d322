/*
 * Draws a conversation as one rich text document and runs the asking of questions around it. The
 * state lives in `conversation_`; the widgets are refreshed from it by `render`, `setBusy` and the
 * status label after a change. A question from the field or the commands menu goes through `ask`,
 * gets its sources, is answered on a detached worker and comes back over the main queue to
 * `finish`. Times cited in an answer become internal links that `openLink` takes apart again, so
 * the format written in `answer` and the parsing there must change together.
 */
#include "scribwell/windows/MeetingChatView/MeetingChatView.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

#include "platform/desktop/DesktopOpener.h"
#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/Tasks.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Companion/ChatCommands.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/DialogTitle.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/MeetingDocuments/MarkdownPreview.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {


// The conversation: read-only, selectable, and every link click handed to the view.
class ConversationText : public QTextBrowser {
public:
    std::function<void(const QString&)> onLink;

    explicit ConversationText(QWidget* parent) : QTextBrowser(parent) {
        // With its own link handling on, QTextBrowser would load a clicked target in place of the
        // conversation.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        document()->setDocumentMargin(0);
        setViewportMargins(0, 8, 0, 8);
    }

protected:
    // A left release over an anchor counts as a click only when no text is selected, so a drag
    // that ends on a link selects text instead of opening it. Everything else goes to the base
    // class.
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QString href = anchorAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && !href.isEmpty() && !textCursor().hasSelection()) {
            if (onLink) onLink(href);
            event->accept();
            return;
        }
        QTextBrowser::mouseReleaseEvent(event);
    }
};


}  // namespace

MeetingChatView::MeetingChatView(QWidget* parent) : QWidget(parent) {
    // The name prompt is a replaceable function; the dialog is just its default.
    askName = [this](const std::string& question) { return defaultAskName(question); };

    column_ = new QVBoxLayout(this);
    column_->setSpacing(6);
    column_->setContentsMargins(0, 4, 0, 4);

    headerRow_ = new QHBoxLayout;
    headerRow_->setSpacing(6);
    // The stretch keeps Clear at the right edge; `setHeader` inserts its widget at index 0, to the
    // left of the stretch.
    headerRow_->addStretch(1);
    clear_ = new VeskButton(localisedQString("Clear", "Очистить"), VeskButton::Kind::ghost, VeskButton::Size::small);
    clear_->setObjectName(QStringLiteral("chat.clear"));
    connect(clear_, &QAbstractButton::clicked, this, [this] { clearClicked(); });
    headerRow_->addWidget(clear_);
    column_->addLayout(headerRow_);

    auto* text = new ConversationText(this);
    text->setObjectName(QStringLiteral("meeting-words"));
    text->onLink = [this](const QString& href) { openLink(href); };
    output_ = text;
    column_->addWidget(output_, 1);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("chat.status"));
    status_->setFont(Fonts::system(11));
    status_->setWordWrap(true);
    status_->setMaximumWidth(480);
    // Ignoring the horizontal size hint keeps a long status text from widening the whole view; it
    // wraps instead.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    BrandAppearance::tintText(status_, Tone(Brand::sub));
    column_->addWidget(status_);

    auto* input = new QHBoxLayout;
    input->setSpacing(6);
    commands_ = new QToolButton(this);
    commands_->setObjectName(QStringLiteral("chat.commands"));
    commands_->setAutoRaise(true);
    commands_->setPopupMode(QToolButton::InstantPopup);
    commands_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    commands_->setFont(Fonts::system(12));
    commands_->setAccessibleName(localisedQString("Saved questions", "Сохранённые вопросы"));
    menu_ = new QMenu(commands_);
    commands_->setMenu(menu_);
    // One handler serves the submenu too, since QMenu also reports the actions of its submenus.
    // `rebuildCommands` marks the kinds: the number 1 as data for saving, a property for deleting,
    // and the prompt as string data for a question. Delete entries carry no data, so they fall
    // past the first test.
    connect(menu_, &QMenu::triggered, this, [this](QAction* action) {
        if (action->data().toInt() == 1) {
            saveLastQuestion();
        } else if (action->property("scribwellDelete").toBool()) {
            ChatCommands::remove(action->text().toStdString());
            rebuildCommands();
        } else if (action->data().typeId() == QMetaType::QString) {
            ask(action->data().toString().toStdString());
        }
    });
    input->addWidget(commands_);
    field_ = new VeskField(this);
    field_->setObjectName(QStringLiteral("chat.question"));
    field_->setPlaceholderText(toQString(placeholder));
    field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(field_, &QLineEdit::returnPressed, this, [this] { ask(field_->text().toStdString()); });
    input->addWidget(field_, 1);
    send_ = new VeskButton(localisedQString("Ask", "Спросить"), VeskButton::Kind::primary, VeskButton::Size::small);
    send_->setSymbol(QStringLiteral("paperplane.fill"));
    send_->setObjectName(QStringLiteral("chat.send"));
    connect(send_, &QAbstractButton::clicked, this, [this] { ask(field_->text().toStdString()); });
    input->addWidget(send_);
    column_->addLayout(input);

    // The text formats hold fixed colours, so a change of appearance needs the document built
    // again.
    connect(&BrandAppearance::shared(), &BrandAppearance::changed, this, [this] { render(); });
    rebuildCommands();
    render();
    status_->setText(toQString(conversation_.status()));
    setBusy(false);
}

MeetingChatView::~MeetingChatView() = default;

// The side margins take the full value and the bottom adds half of it to the basic 4: a margin of
// 20 gives 20 at the sides, 4 on top and 14 below.
void MeetingChatView::setMargin(qreal margin) {
    margin_ = margin;
    const int m = qRound(margin);
    column_->setContentsMargins(m, 4, m, 4 + qRound(margin * 0.5));
}

// Takes over the widget: an earlier header is taken out of the row and deleted once control is
// back in the event loop. Null leaves the row without a header.
void MeetingChatView::setHeader(QWidget* header) {
    if (header_) {
        headerRow_->removeWidget(header_);
        header_->hide();
        header_->setParent(nullptr);
        header_->deleteLater();
    }
    header_ = header;
    if (header_) headerRow_->insertWidget(0, header_);
}

// Builds the menu from scratch, so it has to run after each change to the saved commands. The
// Delete submenu lists only the user's own commands and appears only when there are some.
void MeetingChatView::rebuildCommands() {
    menu_->clear();
    commands_->setText(localisedQString("Commands", "Команды"));
    auto addCommand = [this](const ChatCommands::Command& command) {
        QAction* action = menu_->addAction(toQString(command.title));
        action->setData(toQString(command.prompt));
    };
    for (const auto& command : ChatCommands::builtIn()) addCommand(command);
    const auto own = ChatCommands::own();
    for (const auto& command : own) addCommand(command);
    menu_->addSeparator();
    QAction* save = menu_->addAction(localisedQString("Save last question…", "Сохранить последний вопрос…"));
    save->setData(1);
    if (!own.empty()) {
        QMenu* remove = menu_->addMenu(localisedQString("Delete", "Удалить"));
        for (const auto& command : own) {
            QAction* action = remove->addAction(toQString(command.title));
            action->setProperty("scribwellDelete", true);
        }
    }
}

void MeetingChatView::show(const std::optional<fs::path>& dir) {
    if (!conversation_.show(dir)) return;
    render();
    status_->setText(toQString(conversation_.status()));
    // Comes after the status text on purpose: if a question is still in flight, "Thinking…"
    // replaces the note just set, and the buttons stay off in the new conversation too.
    setBusy(conversation_.isAsking());
}

// Renders the markdown first and looks for citations in the resulting plain text, because their
// locations are used as cursor positions in this document; offsets into the markdown source would
// be shifted by its markup.
std::unique_ptr<QTextDocument> MeetingChatView::answer(const std::string& text,
                                                       const std::vector<MeetingChat::Source>& sources) {
    auto document = MarkdownPreview::render(text);
    const auto found = MeetingChat::citations(document->toPlainText().toStdString(), sources);
    for (const auto& citation : found) {
        QTextCursor cursor(document.get());
        cursor.setPosition(int(citation.location));
        cursor.setPosition(int(citation.location + citation.length), QTextCursor::KeepAnchor);
        QTextCharFormat link;
        link.setAnchor(true);
        // The link is the prefix, the milliseconds, a colon and the folder: 83000 in the folder
        // `/m/a` ends in `83000:/m/a`.
        link.setAnchorHref(QString::fromLatin1(linkPrefix) + QString::number(citation.milliseconds) + QLatin1Char(':') +
                           QString::fromStdString(citation.dir.string()));
        link.setForeground(Brand::ink.current());
        link.setFontUnderline(true);
        // Merging adds the link to the existing format, so bold or heading text around a time
        // keeps its look.
        cursor.mergeCharFormat(link);
    }
    return document;
}

// Rebuilds the whole document from the turns, or shows the example text when there are none, and
// leaves the view scrolled to the newest turn.
void MeetingChatView::render() {
    QTextDocument* document = output_->document();
    document->clear();
    QTextCursor cursor(document);
    if (conversation_.turns().empty()) {
        QTextCharFormat example;
        example.setFont(Fonts::system(13));
        example.setForeground(Brand::sub.on(this));
        cursor.insertText(toQString(ChatConversation::exampleText()), example);
    } else {
        for (const auto& turn : conversation_.turns()) {
            if (turn.message.role == MeetingChat::Message::Role::person) {
                QTextCharFormat question;
                question.setFont(Fonts::system(13, QFont::DemiBold));
                question.setForeground(Brand::ink.on(this));
                cursor.insertText(toQString(turn.message.text + "\n\n"), question);
            } else {
                auto rendered = answer(turn.message.text, turn.sources);
                cursor.insertFragment(QTextDocumentFragment(rendered.get()));
                // The empty format stops the look of the answer's last words, a link for instance,
                // from running on into the gap.
                cursor.insertText(QStringLiteral("\n\n"), QTextCharFormat());
            }
        }
    }
    output_->moveCursor(QTextCursor::End);
    output_->verticalScrollBar()->setValue(output_->verticalScrollBar()->maximum());
    clear_->setEnabled(conversation_.clearEnabled());
}

// Switches the controls around a question in flight. The field stays usable, as `begin` turns down
// a second question anyway. Leaving the busy state doesn't touch the status text, so the caller
// has to set it.
void MeetingChatView::setBusy(bool busy) {
    send_->setEnabled(!busy);
    commands_->setEnabled(!busy);
    if (busy) {
        clear_->setEnabled(false);
        status_->setText(localisedQString("Thinking…", "Думаю…"));
    } else {
        clear_->setEnabled(conversation_.clearEnabled());
    }
}

void MeetingChatView::ask(const std::string& text) {
    auto request = conversation_.begin(text);
    // A blank question, or one sent while another is in flight, ends here with the field
    // untouched.
    if (!request) return;
    field_->clear();
    render();
    setBusy(true);

    // The view can be destroyed while sources or an answer are on their way, so the callbacks hold
    // a guarded pointer and test it on the main thread before using it.
    QPointer<MeetingChatView> self(this);
    auto proceed = [self, request = *request](std::vector<MeetingChat::Source> sources) {
        if (!self) return;
        // Having nothing to read counts as a failure, which also gives the question back to the
        // field.
        if (sources.empty()) {
            self->finish(request, ChatConversation::noSourcesText(), true, {});
            return;
        }
        // The back-ends are chosen here, on the main thread; they are asked elsewhere.
        auto backends = MeetingChat::defaultBackends();
        // The worker owns copies of everything it needs and uses `self` only to pass it on;
        // `mutable` lets it move the sources onward after the model has read them.
        platform::DetachedWork::start([self, request, sources = std::move(sources),
                                       backends = std::move(backends)]() mutable {
            auto answer = MeetingChat::ask(request.question, sources, request.history, backends);
            // Widgets may be touched only on the main thread, so the result is posted back before
            // `finish` runs.
            platform::MainQueue::post([self, request, sources = std::move(sources), answer = std::move(answer)]() mutable {
                if (!self) return;
                if (auto* text = std::get_if<std::string>(&answer))
                    self->finish(request, *text, false, std::move(sources));
                else
                    self->finish(request, ChatConversation::failureText(std::get<MeetingChat::Failure>(answer)), true,
                                 {});
            });
        });
    };
    // Without a source provider the question fails at once with the no-sources text. A provider
    // must call `proceed` on the main thread, since it updates widgets directly when the list is
    // empty.
    if (sourcesForQuestion)
        sourcesForQuestion(request->question, proceed);
    else
        proceed({});
}

// Lets the conversation decide where the result goes, then brings the widgets in line. The
// controls are released whatever the outcome, since just one question can be out at a time.
void MeetingChatView::finish(const ChatConversation::Request& request, const std::string& answer, bool failed,
                             std::vector<MeetingChat::Source> sources) {
    const auto outcome = conversation_.finish(request, answer, failed, std::move(sources));
    send_->setEnabled(true);
    commands_->setEnabled(true);
    // The failed turn has been removed from the conversation, so its text returns to the field for
    // another try.
    if (outcome == ChatConversation::Outcome::failedHere) field_->setText(toQString(request.question));
    // An answer for another folder changes nothing on screen. The second test catches the folder
    // that was left and opened again meanwhile: its outcome is elsewhere, yet its turns were just
    // reloaded with the answer.
    if (outcome != ChatConversation::Outcome::elsewhere || request.asked == conversation_.dir()) render();
    clear_->setEnabled(conversation_.clearEnabled());
    status_->setText(toQString(conversation_.status()));
}

void MeetingChatView::clearClicked() {
    conversation_.clear();
    render();
    clear_->setEnabled(false);
}

void MeetingChatView::saveLastQuestion() {
    auto question = conversation_.lastQuestion();
    if (!question) {
        // The hint goes through the conversation so that its stored status and the label stay the
        // same.
        conversation_.setStatus(localised("Ask something first, then save it.", "Сначала задайте вопрос, потом сохраните его."));
        status_->setText(toQString(conversation_.status()));
        return;
    }
    // No name means the prompt was cancelled, and nothing is saved.
    if (auto name = askName(*question)) {
        ChatCommands::save(*name, *question);
        rebuildCommands();
    }
}

// Blocks in a nested event loop until the dialog closes. Cancelling or closing it gives nothing;
// accepting gives the text as typed, which may be an empty string.
std::optional<std::string> MeetingChatView::defaultAskName(const std::string& question) {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("chat.save"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(localisedQString("Save this question", "Сохранить вопрос"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(localisedQString("Save this question", "Сохранить вопрос"), &dialog);
    message->setFont(Fonts::system(13, QFont::DemiBold));
    layout->addWidget(message);
    auto* informative = new QLabel(toQString(question), &dialog);
    informative->setWordWrap(true);
    layout->addWidget(informative);
    auto* name = new QLineEdit(&dialog);
    name->setObjectName(QStringLiteral("chat.save.name"));
    name->setPlaceholderText(localisedQString("Name", "Название"));
    name->setFixedSize(280, 24);
    layout->addWidget(name);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* save = buttons->addButton(localisedQString("Save", "Сохранить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(localisedQString("Cancel", "Отмена"), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    DialogTitle::fit(&dialog);
    name->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return name->text().toStdString();
}

// Decides by scheme: mail links pass, web links need a host as well, and the rest is refused,
// including `file:` links and relative ones, whose scheme is empty.
bool MeetingChatView::mayOpenExternally(const QString& href) {
    const QUrl url(href, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) return true;
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// One opener is shared by all views and returned by reference, so assigning to it replaces it
// everywhere; an empty function turns external opening off.
std::function<void(const QString&)>& MeetingChatView::externalOpener() {
    static std::function<void(const QString&)> opener = [](const QString& href) {
        platform::DesktopOpener::openUrl(QUrl(href, QUrl::StrictMode));
    };
    return opener;
}

// The result tells whether the link was an internal one, not whether something opened: a malformed
// internal link still returns true, and a web page that was opened returns false.
bool MeetingChatView::openLink(const QString& href) {
    if (!href.startsWith(QLatin1String(linkPrefix))) {
        // Links a model wrote: only web pages and mail, never files or programs.
        if (mayOpenExternally(href) && externalOpener()) externalOpener()(href);
        return false;
    }
    const QString rest = href.mid(int(std::strlen(linkPrefix)));
    const int colon = rest.indexOf(QLatin1Char(':'));
    // Splits at the first colon, so later ones stay in the path: `83000:C:/m` gives 83000 and
    // `C:/m`. An empty time or an empty path is dropped.
    if (colon <= 0 || colon + 1 >= rest.size()) return true;
    const QString time = rest.left(colon);
    const int digitsFrom = time.front() == QLatin1Char('-') || time.front() == QLatin1Char('+') ? 1 : 0;
    if (digitsFrom >= time.size()) return true;
    // Checked by hand because `toLongLong` also accepts surrounding spaces; here only an optional
    // sign and ASCII digits pass, and a sign alone has already been turned away.
    for (int i = digitsFrom; i < time.size(); ++i)
        if (time[i] < QLatin1Char('0') || time[i] > QLatin1Char('9')) return true;
    bool number = false;
    const qint64 milliseconds = time.toLongLong(&number);
    // Digits alone can still be too large for 64 bits, which makes the conversion fail.
    if (!number) return true;
    if (onOpen) onOpen(fs::path(rest.mid(colon + 1).toStdString()), milliseconds);
    return true;
}

}  // namespace scribwell
