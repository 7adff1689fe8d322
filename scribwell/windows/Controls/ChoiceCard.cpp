/*
 * Shows one option as a card that acts like a radio button, and joins cards into a group that
 * shares one choice. A click, a key or an assistive press ends in pick, which only reports the id
 * through onSelect; after adopt, that reaches choose, which marks the cards and then calls
 * onChange. Arrow keys go through onStep to step, which focuses and picks the next usable card.
 * setSelected redraws the radio mark, status colour and border without calling onSelect or
 * onChange, so select can set a choice quietly.
 */
#include "scribwell/windows/Controls/ChoiceCard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"

namespace scribwell {

// What assistive technology sees of a card: a radio button named by its
// title, checked when chosen, that a press chooses.
class ChoiceCardAccessible : public QAccessibleWidget {
public:
    explicit ChoiceCardAccessible(ChoiceCard* card) : QAccessibleWidget(card, QAccessible::RadioButton) {}
    ChoiceCard* card() const { return static_cast<ChoiceCard*>(widget()); }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return card()->title();
        case QAccessible::Value: return card()->isSelected() ? QStringLiteral("1") : QStringLiteral("0");
        case QAccessible::Description:
        case QAccessible::Help: return card()->help();
        default: return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = card()->isSelected();
        // A card that takes no selection is reported as disabled, although setAcceptsSelection
        // leaves the widget itself enabled and its accessory buttons usable.
        s.disabled = !card()->acceptsSelection();
        s.selected = card()->isSelected();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) card()->pick();
    }
};

namespace {
QAccessibleInterface* cardAccessible(const QString& className, QObject* object) {
    // Qt offers the factory class names up an object's inheritance chain, so other names must give
    // nothing. The text has to match the class with its namespace; after a rename the card would
    // silently lose its radio role.
    if (className == QLatin1String("scribwell::ChoiceCard"))
        if (auto* card = qobject_cast<ChoiceCard*>(object)) return new ChoiceCardAccessible(card);
    return nullptr;
}

}  // namespace

ChoiceCard::ChoiceCard(const QString& id, const QString& title, const QString& detail,
                       const std::vector<QWidget*>& accessories, bool compact, QWidget* parent)
    : QWidget(parent), id_(id), title_(title), detail_(detail), compact_(compact) {
    static const bool installed = [] {
        QAccessible::installFactory(cardAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("choice.") + id);
    setFocusPolicy(Qt::StrongFocus);

    titleLabel_ = new QLabel(title, this);
    titleLabel_->setFont(SetupLayout::titleFont());
    BrandAppearance::tintText(titleLabel_, Tone(Brand::ink));
    radio_ = new QLabel(this);
    radio_->setFixedWidth(17);
    radio_->setAlignment(Qt::AlignCenter);
    statusLabel_ = new QLabel(this);
    statusLabel_->setFont(SetupLayout::statusFont());
    statusLabel_->setWordWrap(true);
    // Room for one line or three, plus 2 pixels: with a line spacing of 16 that is 18 or 50.
    statusLabel_->setMaximumHeight(QFontMetrics(SetupLayout::statusFont()).lineSpacing() * (compact ? 1 : 3) + 2);
    statusLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    statusLabel_->hide();
    if (compact) {
        detailLabel_ = new TruncatingLabel(detail, this);
    } else {
        // As many lines as a narrow card needs: cards side by side share
        // a narrow window's width, and a long detail wraps far.
        detailLabel_ = new QLabel(detail, this);
        detailLabel_->setWordWrap(true);
    }
    detailLabel_->setFont(SetupLayout::detailFont());
    BrandAppearance::tintText(detailLabel_, Tone(Brand::sub));
    // radio_ and statusLabel_ must exist by now, since this draws the one and colours the other.
    // It also fills radioSymbol_, which applyLayerColours tests before it redraws the mark.
    setSelected(false);

    auto* head = new QHBoxLayout;
    head->setSpacing(7);
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(radio_, 0, Qt::AlignVCenter);
    head->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    if (!compact) head->addStretch(1);

    // Searched from the back, so with several link buttons the last becomes linkButton_.
    for (auto it = accessories.rbegin(); it != accessories.rend(); ++it)
        if (auto* button = qobject_cast<QPushButton*>(*it); button && button->property("vesk.link").toBool()) {
            linkButton_ = button;
            break;
        }

    if (compact) {
        insets_ = QMargins(14, 13, 14, 13);
        auto* stack = new QHBoxLayout(this);
        stack->setContentsMargins(insets_);
        stack->setSpacing(8);
        stack->addLayout(head);
        stack->addWidget(detailLabel_, 1);
        stack->addWidget(statusLabel_);
        for (QWidget* accessory : accessories) stack->addWidget(accessory, 0, Qt::AlignVCenter);
        setMinimumHeight(44);
    } else {
        insets_ = QMargins(14, 14, 14, 14);
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(insets_);
        stack->setSpacing(7);
        stack->addLayout(head);
        stack->addWidget(detailLabel_);
        stack->addWidget(statusLabel_);
        for (QWidget* accessory : accessories) {
            if (qobject_cast<QAbstractButton*>(accessory))
                stack->addWidget(accessory, 0, Qt::AlignLeft);
            else
                stack->addWidget(accessory);
        }
        stack->addStretch(1);
    }
    retint();
}

void ChoiceCard::showRadio() {
    radioSymbol_ = selected_ ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle");
    const BrandColour& tint = selected_ ? Brand::accent : Brand::faint;
    radio_->setAccessibleDescription(selected_ ? localisedQString("chosen", "выбрано") : localisedQString("not chosen", "не выбрано"));
    // Rendered at the screen's pixel ratio and coloured in the card's look. The pixmap is a
    // finished picture, so a change of look has to draw it anew through applyLayerColours.
    QImage image = Symbols::image(radioSymbol_, 17, devicePixelRatioF());
    radio_->setPixmap(QPixmap::fromImage(Symbols::tinted(image, tint.on(this))));
}

void ChoiceCard::setSelected(bool selected) {
    selected_ = selected;
    showRadio();
    colourStatus();
    retint();
    QAccessible::State changed;
    // In a state change event the bits say which states changed, not their new values, so checked
    // is true here even when the card was just deselected.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QColor ChoiceCard::statusColour() const {
    // works outranks the selection, in the same order as in colourStatus; the two have to stay in
    // step.
    if (works) return Brand::good.on(this);
    return (selected_ ? Brand::warning : Brand::sub).on(this);
}

void ChoiceCard::colourStatus() {
    const BrandColour& tone = works ? Brand::good : selected_ ? Brand::warning : Brand::sub;
    BrandAppearance::tintText(statusLabel_, Tone(tone));
}

void ChoiceCard::setStatus(const QString& status) {
    status_ = status;
    statusLabel_->setText(status);
    statusLabel_->setVisible(!status.isEmpty());
    colourStatus();
}

void ChoiceCard::setAcceptsSelection(bool accepts) {
    accepts_ = accepts;
    setFocusPolicy(accepts ? Qt::StrongFocus : Qt::NoFocus);
}

void ChoiceCard::retitle(const QString& title, const QString& detail) {
    title_ = title;
    detail_ = detail;
    titleLabel_->setText(title);
    detailLabel_->setText(detail);
}

QString ChoiceCard::help() const {
    QStringList parts;
    if (!detail_.isEmpty()) parts << detail_;
    if (!status_.isEmpty()) parts << status_;
    // With the detail "Fast" and the status "Ready" this gives "Fast. Ready"; an empty part is
    // left out together with its separator.
    return parts.join(QStringLiteral(". "));
}

void ChoiceCard::applyLayerColours() {
    if (selected_) {
        border_ = Brand::accent.on(this);
    } else {
        border_ = Brand::line.on(this);
        border_.setAlphaF(0.6f);
    }
    if (!radioSymbol_.isEmpty()) showRadio();
}

void ChoiceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal w = borderWidth();
    // A stroke is centred on its path, so the frame moves in by half its width: a border of 2
    // moves in by 1 and stays inside the widget.
    QRectF frame = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    painter.setPen(QPen(border_, w));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 10, 10);
    if (hasFocus() && (focusRing_.visible() || focusRingByArrow_)) {
        QColor ring = Brand::accent.on(this);
        ring.setAlphaF(0.35f);
        painter.setPen(QPen(ring, 3));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 9, 9);
    }
}

void ChoiceCard::pick() {
    // The card does not mark itself: selected_ changes when the receiver of onSelect calls
    // setSelected.
    if (accepts_ && onSelect) onSelect(id_);
}

void ChoiceCard::mousePressEvent(QMouseEvent*) { pick(); }

void ChoiceCard::keyPressEvent(QKeyEvent* event) {
    // Passing the key on lets a parent widget handle it. On a card that accepts selection, arrows
    // are consumed even without onStep.
    if (!accepts_) return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: pick(); return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        if (onStep) onStep(-1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (onStep) onStep(+1);
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void ChoiceCard::focusInEvent(QFocusEvent* event) {
    // Arrow keys move the focus between cards too.
    focusRing_.focusIn(event);
    // step sets the focus with this very reason, which is also the default of a plain setFocus(),
    // so the ring shows after both.
    if (event->reason() == Qt::OtherFocusReason) focusRingByArrow_ = true;
    QWidget::focusInEvent(event);
    QWidget::update();
}

void ChoiceCard::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut();
    focusRingByArrow_ = false;
    QWidget::focusOutEvent(event);
    QWidget::update();
}

ChoiceGroup::ChoiceGroup(QObject* parent) : QObject(parent) {}

void ChoiceGroup::adopt(const std::vector<ChoiceCard*>& cards) {
    cards_.assign(cards.begin(), cards.end());
    // The handlers hold guarded pointers, so the group and the cards may be destroyed in either
    // order. Earlier onSelect and onStep handlers are replaced, so a card answers to the group
    // that adopted it last.
    QPointer<ChoiceGroup> self(this);
    for (ChoiceCard* card : cards) {
        QPointer<ChoiceCard> weakCard(card);
        card->onSelect = [self](const QString& id) {
            if (self) self->choose(id);
        };
        card->onStep = [self, weakCard](int by) {
            if (self && weakCard) self->step(weakCard, by);
        };
    }
}

void ChoiceGroup::select(const std::optional<QString>& id) {
    // No id clears the whole group, as does one that matches no card.
    for (auto& card : cards_)
        if (card) card->setSelected(id && card->id() == *id);
}

ChoiceCard* ChoiceGroup::card(const QString& id) const {
    for (auto& card : cards_)
        if (card && card->id() == id) return card;
    return nullptr;
}

std::vector<ChoiceCard*> ChoiceGroup::cards() const {
    std::vector<ChoiceCard*> out;
    for (auto& card : cards_)
        if (card) out.push_back(card);
    return out;
}

void ChoiceGroup::choose(const QString& id) {
    for (auto& card : cards_)
        if (card) card->setSelected(card->id() == id);
    // Called after the cards are marked, so the receiver sees the new choice in them. It also
    // fires when the chosen card is picked again.
    if (onChange) onChange(id);
}

void ChoiceGroup::step(ChoiceCard* from, int by) {
    int position = -1;
    for (size_t i = 0; i < cards_.size(); ++i)
        if (cards_[i] == from) position = static_cast<int>(i);
    if (position < 0) return;
    // Looks for an explicit hide on the card or a parent below the window: a card in a hidden
    // section is passed over, while a window not yet shown does not rule out its cards.
    auto hiddenAnywhere = [](QWidget* w) {
        for (; w && !w->isWindow(); w = w->parentWidget())
            if (w->isHidden()) return true;
        return false;
    };
    // by has to be nonzero, or a skipped card would be tried forever. With cards 0, 1 and 2 and
    // card 1 not accepting, a step of +1 from 0 lands on 2; from 2 it does nothing, as there is no
    // wrap-around.
    for (int i = position + by; i >= 0 && i < static_cast<int>(cards_.size()); i += by) {
        ChoiceCard* next = cards_[i];
        if (!next || !next->acceptsSelection() || hiddenAnywhere(next)) continue;
        next->setFocus(Qt::OtherFocusReason);
        next->pick();
        return;
    }
}

}  // namespace scribwell
