/*
 * A row that shows the state of one access: a mark, a title with a short note, a detail text and a
 * button. The constructor builds it in the not-asked look, and update() then sets texts, mark and
 * button visibility together from a state. setAttention() lays a warning look over the row, kept
 * in a flag that update() leaves alone. Symbol and tint of the current mark are remembered so that
 * applyLayerColours() can redraw it, and paintEvent() fills in the background chosen there.
 */
#include "scribwell/windows/Controls/AccessRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/VeskButton.h"

namespace scribwell {

// The detail, action and granted note given here are kept as defaults, which update() falls back
// on when its caller passes none.
AccessRow::AccessRow(const QString& title, const QString& detail, const QString& action, const QString& grantedNote,
                     bool isOptional, QWidget* parent)
    : QWidget(parent), defaultDetail_(detail), defaultAction_(action), grantedNote_(grantedNote), isOptional_(isOptional) {
    mark_ = new QLabel(this);
    mark_->setFixedWidth(18);
    mark_->setAlignment(Qt::AlignCenter);
    title_ = new QLabel(title, this);
    title_->setFont(SetupLayout::titleFont());
    BrandAppearance::tintText(title_, Tone(Brand::ink));
    note_ = new QLabel(this);
    note_->setFont(SetupLayout::detailFont());
    BrandAppearance::tintText(note_, Tone(Brand::faint));
    note_->hide();
    detail_ = new WrappedLabel(detail, this);
    detail_->setFont(SetupLayout::detailFont());
    BrandAppearance::tintText(detail_, Tone(Brand::sub));
    detail_->setWordWrap(true);
    detail_->setMaximumWidth(460);
    // Room for three lines and 2 pixels to spare: a line spacing of 15 gives 47.
    detail_->setMaximumHeight(QFontMetrics(SetupLayout::detailFont()).lineSpacing() * 3 + 2);

    button_ = new VeskButton(action, VeskButton::Kind::secondary, VeskButton::Size::small, this);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button_, &QAbstractButton::clicked, this, [this] { act(); });

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    titleLine->addWidget(title_, 0, Qt::AlignBaseline);
    titleLine->addWidget(note_, 0, Qt::AlignBaseline);
    titleLine->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(titleLine);
    column->addWidget(detail_);

    stack_ = new QHBoxLayout(this);
    stack_->setSpacing(10);
    stack_->setContentsMargins(14, 13, 14, 13);
    stack_->addWidget(mark_, 0, Qt::AlignVCenter);
    stack_->addLayout(column, 1);
    stack_->addWidget(button_, 0, Qt::AlignVCenter);
    setMinimumHeight(44);
    // The mark is set before retint(), so a symbol and a tint are already there for a redraw.
    showMark(QStringLiteral("circle.dashed"), localisedQString("not asked", "не запрошено"), Brand::faint);
    retint();
}

// Draws the symbol in the tint's colour for this widget and gives screen readers the description,
// since the picture itself says nothing to them.
void AccessRow::showMark(const QString& symbol, const QString& description, const BrandColour& tint) {
    markSymbol_ = symbol;
    // Only the address is kept, so the tint must outlive the row; the callers here pass the shared
    // Brand colours, not temporaries.
    markTint_ = &tint;
    mark_->setAccessibleDescription(description);
    mark_->setAccessibleName(description);
    QImage image = Symbols::image(symbol, 18, devicePixelRatioF());
    mark_->setPixmap(QPixmap::fromImage(Symbols::tinted(image, tint.on(this))));
}

// Works from the arguments and the defaults alone: a text passed in an earlier call does not carry
// over to the next.
void AccessRow::update(State state, const std::optional<QString>& detail, const std::optional<QString>& note,
                       const std::optional<QString>& action) {
    button_->setEnabled(true);
    button_->setTitle(action.value_or(defaultAction_));
    detail_->setText(detail.value_or(defaultDetail_));
    // Once access is granted the default explanation is no longer needed, so the detail stays only
    // if the caller supplied one; in the other states it hides just when empty.
    if (state == State::granted && !detail)
        detail_->hide();
    else
        detail_->setVisible(!detail_->text().isEmpty());
    QString noteText;
    // A note from the caller wins over the state's own, even an empty one, which hides the label.
    if (note) {
        noteText = *note;
    } else if (state == State::granted) {
        noteText = grantedNote_;
    } else if ((state == State::notAsked || state == State::unknown) && isOptional_) {
        noteText = localisedQString("optional", "не обязательно");
    }
    note_->setText(noteText);
    note_->setVisible(!noteText.isEmpty());
    switch (state) {
    case State::granted:
        showMark(QStringLiteral("checkmark.circle"), localisedQString("granted", "разрешено"), Brand::good);
        // A granted row has nothing left to ask for, so its button appears only for an action
        // named in this call.
        button_->setVisible(action.has_value());
        break;
    case State::denied:
        showMark(QStringLiteral("exclamationmark.circle"), localisedQString("denied", "запрещено"), Brand::warning);
        // Replaces the default title set above, because a denied access is changed in the
        // settings; an action from the caller still wins.
        button_->setTitle(action.value_or(localisedQString("Open Settings", "Открыть настройки")));
        button_->setVisible(true);
        break;
    case State::notAsked:
    case State::unknown:
        showMark(QStringLiteral("circle.dashed"), localisedQString("not asked", "не запрошено"), Brand::faint);
        button_->setVisible(true);
        break;
    }
    // Built after the switch, since the denied case may change the button's title. The row's title
    // is added to tell apart buttons that read the same.
    button_->setAccessibleName(button_->title() + QStringLiteral(" \u2014 ") + title_->text());
}

void AccessRow::setAttention(bool on) {
    wantsAttention_ = on;
    // The flag is set first because the background colour is derived from it.
    retint();
    if (on) {
        BrandAppearance::tintText(title_, Tone(Brand::warning));
        BrandAppearance::tintText(detail_, Tone(Brand::warning));
        showMark(QStringLiteral("exclamationmark.circle"), localisedQString("needs your attention", "требует внимания"),
                 Brand::warning);
    } else {
        BrandAppearance::tintText(title_, Tone(Brand::ink));
        BrandAppearance::tintText(detail_, Tone(Brand::sub));
    }
}

void AccessRow::setIdentifier(const QString& identifier) {
    setObjectName(identifier);
    // The button's name follows the row's: "mic" gives "mic.action", and an empty identifier
    // clears both.
    button_->setObjectName(identifier.isEmpty() ? QString() : identifier + QStringLiteral(".action"));
}

void AccessRow::applyLayerColours() {
    background_ = wantsAttention_ ? Brand::warningSoft.on(this) : QColor(Qt::transparent);
    // The mark is a picture: draw it again in the new look.
    if (!markSymbol_.isEmpty()) {
        QImage image = Symbols::image(markSymbol_, 18, devicePixelRatioF());
        mark_->setPixmap(QPixmap::fromImage(Symbols::tinted(image, markTint_->on(this))));
    }
}

void AccessRow::paintEvent(QPaintEvent*) {
    // Without attention the background is transparent, so there is nothing to fill.
    if (background_.alpha() == 0) return;
    QPainter painter(this);
    painter.fillRect(rect(), background_);
}

// onAct is looked up at the click, so it may be set or replaced after construction; while it is
// empty a click does nothing.
void AccessRow::act() {
    if (onAct) onAct();
}

}  // namespace scribwell
