/*
 * Builds the widgets of a dictation history list and paints their decoration. A phrase cell lays
 * out its time, text and buttons once, in its constructor; later calls show the extra buttons and
 * swap the closures that those buttons run. Clicks go from a button to a lambda and on to whatever
 * closure is set at that moment, so an owner may assign closures after construction. Rows and the
 * card paint their own lines and take the colours afresh at each paint, so an update() is enough
 * to recolour them.
 */
#include "scribwell/windows/DictationViews/DictationHistoryRows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/VeskButton.h"

namespace scribwell {

namespace {
// The button has no parent yet; the layout that takes it gives it one. An explicit hide() survives
// the showing of the parent, so the button stays out of sight and takes no room until something
// shows it by name.
VeskButton* iconButton(const QString& symbol, const QString& tip, const char* id) {
    auto* b = new VeskButton(QString(), VeskButton::Kind::ghost, VeskButton::Size::small);
    b->setObjectName(QString::fromLatin1(id));
    b->setSymbol(symbol);
    b->setImageOnly(true);
    b->setPictureSide(14);
    b->setFixedSize(24, 22);
    if (!tip.isEmpty()) b->setToolTip(tip);
    b->hide();
    return b;
}
}  // namespace

QFont DictationHistoryPhraseCell::textFont() { return Fonts::system(13); }

DictationHistoryPhraseCell::DictationHistoryPhraseCell(const QString& time, const QString& text, bool isText,
                                                       const std::optional<QString>& missed, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("dictation.history.phrase"));
    timeLabel_ = new QLabel(time);
    timeLabel_->setFont(Fonts::system(12));
    BrandAppearance::tintText(timeLabel_, Tone(Brand::sub));
    textLabel_ = new QLabel(text);
    textLabel_->setObjectName(QStringLiteral("dictation.history.text"));
    textLabel_->setFont(textFont());
    textLabel_->setWordWrap(true);
    // What was spoken or recognised is shown letter for letter: without this, QLabel would guess
    // at rich text and could swallow anything that looks like a tag.
    textLabel_->setTextFormat(Qt::PlainText);
    textLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    BrandAppearance::tintText(textLabel_, Tone(isText ? Brand::ink : Brand::sub));
    // A placeholder can't be selected, so dictionaryClicked() passes empty words for it.
    if (isText) textLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    copyButton_ = iconButton(QStringLiteral("doc.on.doc"), localisedQString("Copy", "Скопировать"), "dictation.history.copy");
    dictionaryButton_ = iconButton(QStringLiteral("character.book.closed"),
                                   localisedQString("Add a correction to the dictionary", "Добавить исправление в словарь"),
                                   "dictation.history.dictionary");
    originalButton_ = iconButton(QStringLiteral("arrow.uturn.backward"), QString(), "dictation.history.original");
    retryButton_ = new VeskButton(QString(), VeskButton::Kind::secondary, VeskButton::Size::small);
    retryButton_->setObjectName(QStringLiteral("dictation.history.retry"));
    retryButton_->hide();
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { copyClicked(); });
    connect(dictionaryButton_, &QAbstractButton::clicked, this, [this] { dictionaryClicked(); });
    connect(originalButton_, &QAbstractButton::clicked, this, [this] {
        if (onCopyOriginal) onCopyOriginal();
    });
    connect(retryButton_, &QAbstractButton::clicked, this, [this] {
        if (onRetry) onRetry();
    });

    // Time at 16, text from 92 to 100 (124 without a real text) before the
    // trailing edge, 12 above the text, the missed line 4 below it.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);
    // The 16 margin and these 76 put the left edge of the text at 92; a change to either moves the
    // text column and the missed line with it.
    timeLabel_->setFixedWidth(76);
    grid->addWidget(timeLabel_, 0, 0, Qt::AlignTop);
    grid->addWidget(textLabel_, 0, 1);
    // Nothing sits in row 2: it takes the spare height, so the text and the missed line stay
    // together at the top when the cell is taller than they need.
    grid->setRowStretch(2, 1);
    auto* buttons = new QWidget;
    // With a text, three icon buttons of 24 and two gaps of 4 make 80, which fits in 84. The wider
    // 108 leaves room for a titled retry button. The width is fixed so that the text column does
    // not change when buttons appear.
    buttons->setFixedWidth(isText ? 84 : 108);
    buttons->setMinimumHeight(22);  // as tall as its buttons: a one-line phrase must not cut them
    auto* b = new QHBoxLayout(buttons);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(4);
    b->addStretch(1);
    for (QWidget* w : {static_cast<QWidget*>(originalButton_), static_cast<QWidget*>(dictionaryButton_),
                       static_cast<QWidget*>(copyButton_), static_cast<QWidget*>(retryButton_)})
        b->addWidget(w, 0, Qt::AlignTop);
    grid->addWidget(buttons, 0, 2, Qt::AlignTop);
    if (missed) {
        missedLabel_ = new QLabel(*missed);
        missedLabel_->setObjectName(QStringLiteral("dictation.history.missed"));
        missedLabel_->setFont(Fonts::system(11));
        BrandAppearance::tintText(missedLabel_, Tone(Brand::warning));
        grid->addWidget(missedLabel_, 1, 1);
    }
    grid->setColumnStretch(1, 1);

    copiedTimer_.setSingleShot(true);
    copiedTimer_.setInterval(1500);
    connect(&copiedTimer_, &QTimer::timeout, this, [this] { copyButton_->setSymbol(QStringLiteral("doc.on.doc")); });
}

// Fills in what the constructor left out of this button, its tool tip and its closure, and only
// then shows it. A second call replaces both.
void DictationHistoryPhraseCell::showOriginal(const QString& raw, std::function<void()> copy) {
    onCopyOriginal = std::move(copy);
    textLabel_->setToolTip(localisedQString("As heard: ", "Как распознано: ") + raw);
    originalButton_->setToolTip(localisedQString("Copy as heard: ", "Скопировать как распознано: ") + raw);
    originalButton_->show();
}

// Can be called again as the state changes: title, enabled state and closure are all replaced.
// While busy the button stays visible but takes no clicks, so one retry can't be started over
// another from here.
void DictationHistoryPhraseCell::showRetry(bool busy, std::function<void()> retry) {
    onRetry = std::move(retry);
    retryButton_->setTitle(busy ? localisedQString("Working…", "Распознаю…") : localisedQString("Try again", "Повторить"));
    retryButton_->setEnabled(!busy);
    retryButton_->show();
}

void DictationHistoryPhraseCell::copyClicked() {
    if (onCopy) onCopy();
    copyButton_->setSymbol(QStringLiteral("checkmark"));
    // A second click 1 second after the first keeps the tick for 1.5 seconds more, 2.5 in all;
    // showsCopied() follows this same timer.
    copiedTimer_.start();  // each click restarts the feedback
}

// Hands over the selected part of the text, or an empty string when nothing or only spaces are
// selected. The button goes along as the anchor.
void DictationHistoryPhraseCell::dictionaryClicked() {
    const QString words = textLabel_->hasSelectedText() ? textLabel_->selectedText().trimmed() : QString();
    if (onDictionary) onDictionary(words, dictionaryButton_);
}

DictationHistoryDayCell::DictationHistoryDayCell(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dictation.history.day"));
    setFixedHeight(32);
    label_ = new QLabel(title);
    label_->setFont(Fonts::system(11, QFont::Medium));
    BrandAppearance::tintText(label_, Tone(Brand::sub));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 0, 16, 7);
    v->addStretch(1);
    v->addWidget(label_);
}

DictationHistoryRowView::DictationHistoryRowView(QWidget* cell, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dictation.history.row"));
    setAttribute(Qt::WA_Hover);
    auto* v = new QVBoxLayout(this);
    // The bottom pixel is kept free of the cell, so the separator painted there is not covered by
    // it.
    v->setContentsMargins(0, 0, 0, 1);
    v->addWidget(cell);
}

void DictationHistoryRowView::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void DictationHistoryRowView::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void DictationHistoryRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (hovered_) {
        QColor tint = Brand::ink.on(this);
        tint.setAlphaF(0.05);
        p.fillRect(rect(), tint);
    }
    // Drawn after the tint, so the separator keeps its full colour on a hovered row.
    p.fillRect(QRect(0, height() - 1, width(), 1), Brand::line.on(this));
}

DictationHistoryCard::DictationHistoryCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dictation.history.card"));
}

void DictationHistoryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Brand::line.on(this), 1));
    p.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path: half a pixel inwards puts the whole stroke inside the
    // widget, where it would otherwise be half cut off at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace scribwell
