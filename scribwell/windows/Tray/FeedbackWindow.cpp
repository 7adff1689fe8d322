/*
 * Runs the feedback form and its result page as two views in one panel, of which one shows at a
 * time. show(const Phase&) is the central switch: it stores the phase, picks the view, and enables
 * or locks the form. send() moves from editing to sending and hands the message to the outbox,
 * whose answer leads to the sent or queued page or back to the form with a note. A refused message
 * stays in the outbox, its id held here, until its text is sent again or cleared. The outbox is
 * only referenced and must outlive the window.
 */
#include "scribwell/windows/Tray/FeedbackWindow.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <cmath>

#include "scribwell/core/Feedback/FeedbackOutbox.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/PresentWindow.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/Controls/WindowPlacement.h"

namespace scribwell {
namespace {
// Plain text format matters for the quote on the result page: whatever the user typed appears
// literally, never as markup.
QLabel* label(const QFont& font, const BrandColour& colour, QWidget* parent, bool wraps = false) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(wraps);
    BrandAppearance::tintText(l, Tone(colour));
    return l;
}

VeskButton* button(const char* en, const char* ru, VeskButton::Kind kind, const char* id, QWidget* parent) {
    auto* b = new VeskButton(localisedQString(en, ru), kind, VeskButton::Size::regular, parent);
    b->setObjectName(id);
    b->setFont(Fonts::system(13, QFont::Medium));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

void pin(QWidget* view, QWidget* container, int inset) {
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->addWidget(view);
}

// Used in two places: when the server's answer arrives in send(), and when show() brings back a
// message refused earlier.
const std::string refusalEn =
    "The server did not accept this message. Your text is still here, so you can copy or change it.";
const std::string refusalRu = "Сервер не принял это сообщение. Текст на месте: его можно скопировать или поправить.";
}  // namespace

// Both views must exist before the calls below, since resize() chooses between them. kindChanged()
// and textChanged() are called directly to fill in the prompt, counter and button for a form
// nobody has touched yet.
FeedbackWindow::FeedbackWindow(FeedbackOutbox& outbox, std::string version, Feedback::Identity identity)
    : outbox_(outbox), version_(std::move(version)), identity_(std::move(identity)) {
    panel_ = std::make_unique<VeskSurface>(Tone(Brand::surface), 0);
    panel_->setObjectName("feedback");
    panel_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel_->setWindowTitle(localisedQString("Idea or bug", "Идея или ошибка"));
    buildEditView();
    buildResultView();
    auto* content = new QVBoxLayout(panel_.get());
    content->setContentsMargins(22, 18, 22, 20);
    content->setSpacing(0);
    content->addWidget(editView_);
    content->addWidget(resultView_);
    kindChanged();
    textChanged();
    show(Phase{});
    WindowPlacement::centre(panel_.get());
}

FeedbackWindow::~FeedbackWindow() { *alive_ = false; }

void FeedbackWindow::buildEditView() {
    editView_ = new QWidget(panel_.get());
    editView_->setObjectName("feedback.form");
    auto* rows = new QVBoxLayout(editView_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    kindSwitch_ = new VeskSegments(editView_);
    kindSwitch_->setObjectName("feedback.kind");
    kindSwitch_->setLabels({localisedQString("Idea", "Идея"), localisedQString("Bug", "Ошибка")});
    const QFontMetricsF chosen(Fonts::system(12, QFont::Medium));
    // Each segment is as wide as its own label in the medium weight, rounded up, plus 22. A label
    // 27.3 wide gets 28 + 22 = 50.
    for (int i = 0; i < kindSwitch_->count(); ++i)
        kindSwitch_->setSegmentWidth(i, std::ceil(chosen.horizontalAdvance(kindSwitch_->labels()[i])) + 22);
    kindSwitch_->setSelectedSegment(0);
    QObject::connect(kindSwitch_, &VeskSegments::segmentChosen, this, [this] { kindChanged(); });
    rows->addWidget(kindSwitch_, 0, Qt::AlignLeft);
    rows->addSpacing(12);

    prompt_ = label(Fonts::system(13, QFont::DemiBold), Brand::ink, editView_);
    prompt_->setObjectName("feedback.prompt");
    rows->addWidget(prompt_);
    rows->addSpacing(6);

    textWell_ = new VeskSurface(Tone(Brand::well), 10, std::nullopt, editView_);
    textWell_->setFixedHeight(148);
    textView_ = new QPlainTextEdit(textWell_);
    textView_->setObjectName("feedback.text");
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setFont(Fonts::system(13));
    textView_->viewport()->setAutoFillBackground(false);
    textView_->setStyleSheet("QPlainTextEdit { background: transparent; }");
    // With no margin inside the document, the text starts exactly at the well's inset of 12 and 9,
    // the point where the placeholder is set. Any other value would make the two jump apart.
    textView_->document()->setDocumentMargin(0);
    textView_->setAccessibleName(localisedQString("Your message", "Ваше сообщение"));
    // Tab moves on to the next field instead of typing a tab character.
    textView_->setTabChangesFocus(true);
    BrandAppearance::tintText(textView_, Tone(Brand::ink));
    auto* wellLayout = new QVBoxLayout(textWell_);
    // The text sits 12 points in from the sides and 9 from the top and bottom.
    wellLayout->setContentsMargins(12, 9, 4, 9);
    wellLayout->addWidget(textView_);
    textPlaceholder_ = label(Fonts::system(13), Brand::sub, textWell_);
    textPlaceholder_->setObjectName("feedback.placeholder");
    // The placeholder lies over the editor, so clicks have to pass through it to reach the text.
    textPlaceholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Placed by hand, outside the layout: the panel's width less its side margins of 22 + 22 and
    // the well's 12 + 12.
    textPlaceholder_->setGeometry(12, 9, width - 44 - 24, 20);
    QObject::connect(textView_, &QPlainTextEdit::textChanged, this, [this] { textChanged(); });
    rows->addWidget(textWell_);
    rows->addSpacing(4);

    counter_ = label(Fonts::system(11), Brand::sub, editView_);
    counter_->setObjectName("feedback.counter");
    counter_->setAlignment(Qt::AlignRight);
    rows->addWidget(counter_);
    rows->addSpacing(12);

    noteWell_ = new VeskSurface(Tone(Brand::warningSoft), 10, std::nullopt, editView_);
    noteWell_->setObjectName("feedback.noteWell");
    note_ = label(Fonts::system(12), Brand::warning, noteWell_, true);
    note_->setObjectName("feedback.note");
    pin(note_, noteWell_, 8);
    noteWell_->hide();
    rows->addWidget(noteWell_);
    rows->addSpacing(12);

    auto* contactLabel = new QLabel(editView_);
    contactLabel->setTextFormat(Qt::RichText);
    contactLabel->setObjectName("feedback.contactLabel");
    // Two colours in one label call for rich text, so the colours are written into the markup as
    // fixed values. That is why the whole text is rebuilt whenever the appearance changes. The
    // connection ends with the label, which is its context object.
    auto setContactLabel = [contactLabel] {
        contactLabel->setText(QStringLiteral("<span style=\"font-weight:600; color:%1\">%2</span>"
                                             "<span style=\"color:%3\">%4</span>")
                                  .arg(Brand::ink.on(contactLabel).name(),
                                       localisedQString("How to reach you", "Как с вами связаться").toHtmlEscaped(),
                                       Brand::sub.on(contactLabel).name(),
                                       localisedQString(" (optional)", " (необязательно)").toHtmlEscaped()));
    };
    contactLabel->setFont(Fonts::system(13));
    setContactLabel();
    QObject::connect(&BrandAppearance::shared(), &BrandAppearance::changed, contactLabel, setContactLabel);
    rows->addWidget(contactLabel);
    rows->addSpacing(6);

    contactField_ = new VeskField(editView_);
    contactField_->setObjectName("feedback.contact");
    contactField_->setPlaceholderText(localisedQString("Email or Telegram", "Почта или Telegram"));
    contactField_->setAccessibleName(localisedQString("How to reach you", "Как с вами связаться"));
    rows->addWidget(contactField_);
    rows->addSpacing(12);

    promise_ = label(Fonts::system(12), Brand::sub, editView_, true);
    promise_->setObjectName("feedback.promise");
    promise_->setText(localisedQString(
        "Only these fields and the app version, " + version_ + ", are sent. Recordings, transcripts and file paths are not.",
        "Отправятся только эти поля и версия приложения " + version_ + ". Записи, расшифровки и пути к файлам не отправляются."));
    rows->addWidget(promise_);
    rows->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    spinner_ = new QProgressBar(editView_);
    spinner_->setObjectName("feedback.spinner");
    // An empty range turns the bar into a busy indicator with no percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 16);
    spinner_->hide();
    buttons->addWidget(spinner_);
    cancelButton_ = button("Cancel", "Отмена", VeskButton::Kind::secondary, "feedback.cancel", editView_);
    // Escape works through the button, and show(const Phase&) disables the button while sending,
    // so the key does nothing then.
    cancelButton_->setShortcut(QKeySequence(Qt::Key_Escape));
    QObject::connect(cancelButton_, &QAbstractButton::clicked, this, [this] { cancelClicked(); });
    buttons->addWidget(cancelButton_);
    sendButton_ = button("Send", "Отправить", VeskButton::Kind::primary, "feedback.send", editView_);
    // A shortcut of its own: the button's title changes while sending, and
    // a new title would take the button's shortcut with it.
    auto* sendKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), panel_.get());
    sendKey->setObjectName("feedback.sendKey");
    // This shortcut belongs to the panel and takes no notice of whether the send button is
    // enabled, or even of the page showing. The checks at the top of send() are what stop it in
    // the wrong phase or with nothing to send.
    QObject::connect(sendKey, &QShortcut::activated, this, [this] { sendClicked(); });
    QObject::connect(sendButton_, &QAbstractButton::clicked, this, [this] { sendClicked(); });
    buttons->addWidget(sendButton_);
    rows->addLayout(buttons);
}

// Only lays the page out. Icon, title, detail and quote stay empty until show(const Phase&) fills
// them for the sent or queued phase.
void FeedbackWindow::buildResultView() {
    resultView_ = new QWidget(panel_.get());
    resultView_->setObjectName("feedback.result");
    auto* rows = new QVBoxLayout(resultView_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    resultIcon_ = new QLabel(resultView_);
    resultIcon_->setObjectName("feedback.resultIcon");
    resultIcon_->setFixedSize(30, 30);
    rows->addWidget(resultIcon_, 0, Qt::AlignLeft);
    rows->addSpacing(10);
    resultTitle_ = label(Fonts::system(15, QFont::DemiBold), Brand::ink, resultView_, true);
    resultTitle_->setObjectName("feedback.resultTitle");
    rows->addWidget(resultTitle_);
    rows->addSpacing(8);
    resultDetail_ = label(Fonts::system(13), Brand::sub, resultView_, true);
    resultDetail_->setObjectName("feedback.resultDetail");
    rows->addWidget(resultDetail_);
    rows->addSpacing(14);
    resultQuoteWell_ = new VeskSurface(Tone(Brand::well), 10, std::nullopt, resultView_);
    resultQuote_ = label(Fonts::system(12), Brand::sub, resultQuoteWell_, true);
    resultQuote_->setObjectName("feedback.resultQuote");
    pin(resultQuote_, resultQuoteWell_, 10);
    rows->addWidget(resultQuoteWell_);
    rows->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    againButton_ = button("Write another", "Написать ещё", VeskButton::Kind::secondary, "feedback.again", resultView_);
    QObject::connect(againButton_, &QAbstractButton::clicked, this, [this] { againClicked(); });
    buttons->addWidget(againButton_);
    doneButton_ = button("Done", "Готово", VeskButton::Kind::primary, "feedback.done", resultView_);
    // A hidden button's shortcut doesn't fire, so Return still types a new line while the form is
    // showing.
    doneButton_->setShortcut(QKeySequence(Qt::Key_Return));
    QObject::connect(doneButton_, &QAbstractButton::clicked, this, [this] { doneClicked(); });
    buttons->addWidget(doneButton_);
    rows->addLayout(buttons);
}

// Segment 1 is a bug and segment 0 an idea, a mapping shared with message() and restore(). Those
// who set the segment from code call this themselves afterwards.
void FeedbackWindow::kindChanged() {
    if (kindSwitch_->selectedSegment() == 1) {
        prompt_->setText(localisedQString("What went wrong?", "Что пошло не так?"));
        textPlaceholder_->setText(localisedQString("What you did, what you expected, what happened instead",
                                              "Что вы делали, чего ждали и что случилось вместо этого"));
    } else {
        prompt_->setText(localisedQString("What could be better?", "Что можно сделать лучше?"));
        textPlaceholder_->setText(localisedQString("What is missing or in the way", "Чего не хватает или что мешает"));
    }
}

// Runs on every edit and brings everything that depends on the text up to date: placeholder,
// counter, path note, send button and window height.
void FeedbackWindow::textChanged() {
    const std::string text = textView_->toPlainText().toStdString();
    textPlaceholder_->setVisible(text.empty());
    // Clearing the text gives up the refused message it came from, which is then discarded from
    // the outbox as well.
    if (text.empty()) letGoOfHeldRefusal();

    const size_t n = Feedback::scalarCount(text);
    // isHidden() tells whether the label itself was hidden, whatever the state of the window.
    // isVisible() would be false for every label while the panel is closed.
    const bool counterWasHidden = counter_->isHidden();
    counter_->setText(QString::number(n) + localisedQString(" of ", " из ") + QString::number(Feedback::textLimit));
    // Exactly textLimit still counts as within the limit; the colour changes from one more. The
    // counter itself appears at 3500.
    BrandAppearance::tintText(counter_, Tone(n > Feedback::textLimit ? Brand::recording : Brand::sub));
    counter_->setVisible(n >= 3500);

    const bool hadPathNote = showingPathNote_;
    if (Feedback::containsPath(text, identity_)) {
        showNote("There is a file path in the text. It is replaced before sending, so the path itself never goes out.",
                 "В тексте есть путь к файлу. Вместо него уйдёт " + std::string(Feedback::pathMarker) + ".");
        showingPathNote_ = true;
    } else {
        showingPathNote_ = false;
        // Hides the note only if it was the path note. A refusal or a failed save is reported in
        // the same label and stays while the user types.
        if (hadPathNote) noteWell_->hide();
    }
    updateSendButton();
    // The counter and the path note change the form's height. Edits that leave both as they were
    // need no new measurement here.
    if (counterWasHidden != counter_->isHidden() || hadPathNote != showingPathNote_) resize();
}

void FeedbackWindow::showNote(const std::string& english, const std::string& russian) {
    note_->setText(localisedQString(english, russian));
    noteWell_->show();
    resize();
}

// Gives nullopt when the form makes no message that can be sent, and both the send button's state
// and send() go by that. It is built anew on each call, so send() keeps a single result for
// submitting and for the id it remembers.
std::optional<FeedbackMessage> FeedbackWindow::message() const {
    const auto kind = kindSwitch_->selectedSegment() == 1 ? FeedbackKind::bug : FeedbackKind::idea;
    return Feedback::message(kind, textView_->toPlainText().toStdString(), contactField_->text().toStdString(),
                             version_, identity_);
}

void FeedbackWindow::updateSendButton() {
    sendButton_->setEnabled(phase_.kind == PhaseKind::editing && message().has_value());
}

// Closing leaves the text and a held refusal alone, so the draft is there when the window is shown
// again.
void FeedbackWindow::cancelClicked() { panel_->close(); }

void FeedbackWindow::sendClicked() { send(); }

void FeedbackWindow::againClicked() { startOver(); }

void FeedbackWindow::doneClicked() {
    // Closed before the form is cleared, so the user doesn't see the form come back, and
    // startOver() doesn't move the focus in a hidden window.
    panel_->close();
    startOver();
}

void FeedbackWindow::letGoOfHeldRefusal() {
    if (!heldRefusal_) return;
    // The id is moved out and the field emptied before discard() runs, so a call back into this
    // window finds nothing held and can't discard twice.
    auto id = std::move(*heldRefusal_);
    heldRefusal_.reset();
    outbox_.discard(id);
}

void FeedbackWindow::send() {
    if (phase_.kind != PhaseKind::editing) return;
    auto built = message();
    if (!built) return;
    // The result page needs these copies: the queued phase quotes the text, and the sent phase
    // words its reply by whether a contact was given, perhaps long after the submission.
    sentText_ = built->text;
    sentContact_ = built->contact;
    if (!showingPathNote_) noteWell_->hide();
    // The phase changes before submit(), so an answer that came at once would not be overwritten
    // by "sending".
    show(Phase{PhaseKind::sending, {}});
    std::weak_ptr<bool> alive = alive_;
    const auto id = built->id;
    outbox_.submit(*built, [this, alive, id](FeedbackOutbox::Result result) {
        // The answer may arrive after the window is gone. alive_ is destroyed with it, the weak
        // pointer then can't be locked, and nothing of the window is touched.
        if (!alive.lock()) return;
        // The form's text now lives in the outbox as a new message: the
        // refused one it came from can go (unless nothing could be kept).
        if (result != FeedbackOutbox::Result::unsaved) letGoOfHeldRefusal();
        switch (result) {
            case FeedbackOutbox::Result::delivered: show(Phase{PhaseKind::sent, {}}); break;
            // The id goes into the phase so that outboxChanged() can tell when this message has
            // left the outbox.
            case FeedbackOutbox::Result::queued: show(Phase{PhaseKind::queued, id}); break;
            case FeedbackOutbox::Result::refused:
                // Stored only after the earlier refusal was let go above. The other way round, the
                // message just refused would be the one discarded.
                heldRefusal_ = id;
                show(Phase{PhaseKind::editing, {}});
                showNote(refusalEn, refusalRu);
                break;
            case FeedbackOutbox::Result::unsaved:
                show(Phase{PhaseKind::editing, {}});
                showNote("No connection, and the text could not be saved on this computer. Copy it before closing the window.",
                         "Нет связи, и текст не удалось сохранить на этом компьютере. Скопируйте его, прежде чем закрыть окно.");
                break;
        }
    });
}

void FeedbackWindow::show(const Phase& phase) {
    // Stored first, because updateSendButton() below reads phase_: the button is enabled only
    // while editing and with a message that can be sent.
    phase_ = phase;
    const bool form = phase.kind == PhaseKind::editing || phase.kind == PhaseKind::sending;
    editView_->setVisible(form);
    resultView_->setVisible(!form);
    const bool editing = phase.kind == PhaseKind::editing;
    kindSwitch_->setEnabled(editing);
    // Read-only rather than disabled, so the text can still be selected and copied while it is
    // being sent.
    textView_->setReadOnly(!editing);
    contactField_->setEnabled(editing);
    cancelButton_->setEnabled(editing);
    if (phase.kind == PhaseKind::sending) {
        spinner_->show();
        sendButton_->setTitle(localisedQString("Sending…", "Отправляем…"));
    } else {
        spinner_->hide();
        sendButton_->setTitle(localisedQString("Send", "Отправить"));
    }
    updateSendButton();
    if (phase.kind == PhaseKind::sent) {
        resultIcon_->setPixmap(QPixmap::fromImage(Symbols::tinted(
            Symbols::image("checkmark.circle", 30, resultIcon_->devicePixelRatioF()), Brand::good.on(resultIcon_))));
        resultTitle_->setText(localisedQString("Thank you, the team has it", "Спасибо, сообщение у команды"));
        resultDetail_->setText(sentContact_.empty()
                                   ? localisedQString("You left no contact, so we won't be able to reply.",
                                                 "Контакт вы не оставили, поэтому ответить не сможем.")
                                   : localisedQString("If we need details, we'll write to you.",
                                                 "Если понадобятся подробности, напишем вам."));
        resultQuote_->clear();
        resultQuoteWell_->hide();
    } else if (phase.kind == PhaseKind::queued) {
        resultIcon_->setPixmap(QPixmap::fromImage(Symbols::tinted(
            Symbols::image("circle.dashed", 30, resultIcon_->devicePixelRatioF()), Brand::warning.on(resultIcon_))));
        resultTitle_->setText(localisedQString("No connection right now. Your text is saved", "Сейчас нет связи. Текст сохранён"));
        resultDetail_->setText(localisedQString(
            "It goes out by itself once the network is back. You can close this window, or quit.",
            "Отправим сами, как только появится сеть. Окно можно закрыть, а программу завершить."));
        // At most six lines of the saved text.
        const QFontMetrics metrics(resultQuote_->font());
        QString quote = toQString(sentText_);
        // The room for the quote is the panel's width less 44 for its side margins and 20 for the
        // well's inset of 10 on each side, six lines high.
        const QRect fits(0, 0, width - 44 - 20, metrics.lineSpacing() * 6);
        while (quote.size() > 1 && metrics.boundingRect(fits, Qt::TextWordWrap, quote).height() > fits.height())
            quote = quote.left(quote.size() * 9 / 10).trimmed() + QStringLiteral("…");
        resultQuote_->setText(quote);
        resultQuoteWell_->show();
    }
    resize();
}

// Fits the panel to the page in use. It must run after any change that adds or removes a line,
// since the panel has a fixed size and won't grow by itself.
void FeedbackWindow::resize() {
    // isVisibleTo() answers as if the panel were open, so the right page is measured before the
    // first show too.
    QWidget* page = resultView_->isVisibleTo(panel_.get()) ? resultView_ : editView_;
    page->setFixedWidth(width - 44);
    // Applies pending changes, such as a note just shown, so that the height below isn't a stale
    // one.
    if (auto* layout = page->layout()) layout->activate();
    // heightForWidth() is -1 for a page whose height doesn't depend on its width, and the size
    // hint serves then. The 38 added below is the top margin of 18 and the bottom one of 20: a
    // page 400 high makes a panel of 438.
    const int height = page->heightForWidth(width - 44) > 0 ? page->heightForWidth(width - 44) : page->sizeHint().height();
    const QPoint topLeft = panel_->pos();
    panel_->setFixedSize(width, height + 38);
    panel_->move(topLeft);
    // Grown near the screen's bottom, it moves up to stay on it.
    WindowPlacement::keepOnScreen(panel_.get());
}

void FeedbackWindow::restore(const FeedbackMessage& message) {
    kindSwitch_->setSelectedSegment(message.kind == FeedbackKind::bug ? 1 : 0);
    // Setting the text runs textChanged(), which discards a held message whenever the text is
    // empty. So the id is let go first and set only once the text is in place, or the message
    // being restored could be lost.
    heldRefusal_.reset();
    textView_->setPlainText(toQString(message.text));
    contactField_->setText(toQString(message.contact));
    heldRefusal_ = message.id;
    kindChanged();
    textChanged();
}

// A refused message is brought back only into an empty form that is being edited, so it never
// overwrites a draft. In the other phases the window reopens on the page it had.
void FeedbackWindow::show() {
    if (phase_.kind == PhaseKind::editing && textView_->toPlainText().isEmpty()) {
        if (auto refused = outbox_.oldestRefused()) {
            restore(*refused);
            showNote(refusalEn, refusalRu);
        }
    }
    presentWindow(panel_.get());
    // The text takes the focus only when it can be edited. Otherwise the focus is cleared, so no
    // control on a locked form or result page holds it.
    if (phase_.kind == PhaseKind::editing)
        textView_->setFocus();
    else if (auto* focused = panel_->focusWidget())
        focused->clearFocus();
}

// Turns a queued page into the sent one. A message still listed in the outbox leaves the page as
// it is; one that is no longer there counts as delivered.
void FeedbackWindow::outboxChanged() {
    if (phase_.kind != PhaseKind::queued) return;
    for (const auto& m : outbox_.messages())
        if (m.id == phase_.id) return;
    show(Phase{PhaseKind::sent, {}});
}

void FeedbackWindow::startOver() {
    // Emptying the text also drops a refusal still held, by way of textChanged().
    textView_->clear();
    contactField_->clear();
    kindSwitch_->setSelectedSegment(0);
    kindChanged();
    textChanged();
    show(Phase{PhaseKind::editing, {}});
    // After "Write another" the window is open and the text takes the focus. After "Done" it is
    // already closed, and show() sets the focus next time.
    if (panel_->isVisible()) textView_->setFocus();
}

}  // namespace scribwell
