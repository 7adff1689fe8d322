#pragma once
// One option among several: a bordered card with a radio mark, a title, a
// detail text, an optional status line and optional accessories. The whole
// card is the click target, except the controls inside it. `ChoiceGroup`
// makes cards one radio group.
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/FocusRing.h"

class QLabel;
class QPushButton;

namespace scribwell {

class ChoiceCard : public QWidget, public LayerTinted {
    Q_OBJECT
public:
    ChoiceCard(const QString& id, const QString& title, const QString& detail, const std::vector<QWidget*>& accessories,
               bool compact, QWidget* parent = nullptr);

    const QString& id() const { return id_; }
    std::function<void(const QString&)> onSelect;
    std::function<void(int)> onStep;

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QString status() const { return status_; }
    void setStatus(const QString& status);
    // The option has been checked and works; set `status` afterwards.
    bool works = false;
    // Whether the card accepts selection (the controls inside stay usable).
    bool acceptsSelection() const { return accepts_; }
    void setAcceptsSelection(bool accepts);
    void retitle(const QString& title, const QString& detail);
    const QString& title() const { return title_; }
    const QString& detail() const { return detail_; }

    bool compact() const { return compact_; }
    QMargins insets() const { return insets_; }
    // The last accessory that is a link button, for the owner to show or hide.
    QPushButton* linkButton() const { return linkButton_; }
    QLabel* radio() const { return radio_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* detailLabel() const { return detailLabel_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QString radioSymbol() const { return radioSymbol_; }
    QColor borderColour() const { return border_; }
    qreal borderWidth() const { return selected_ ? 1.5 : 1.0; }
    QColor statusColour() const;
    // The help text assistive technology reads: detail and status joined by ". ".
    QString help() const;

    void applyLayerColours() override;
    // What a click does: `onSelect` with the id when the card accepts selection.
    void pick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class ChoiceCardAccessible;
    void showRadio();
    void colourStatus();

    QString id_;
    QString title_;
    QString detail_;
    QString status_;
    bool compact_;
    bool selected_ = false;
    bool accepts_ = true;
    QMargins insets_;
    QLabel* radio_;
    QLabel* titleLabel_;
    QLabel* detailLabel_;
    QLabel* statusLabel_;
    QPushButton* linkButton_ = nullptr;
    QString radioSymbol_;
    QColor border_;
    FocusRing focusRing_;
    bool focusRingByArrow_ = false;
};

class ChoiceGroup : public QObject {
    Q_OBJECT
public:
    explicit ChoiceGroup(QObject* parent = nullptr);

    std::function<void(const QString&)> onChange;

    // Takes the cards and routes their choosing and arrow keys through the
    // group.
    void adopt(const std::vector<ChoiceCard*>& cards);
    // Marks the card with `id` chosen and every other not (all off for
    // none); does not call `onChange`.
    void select(const std::optional<QString>& id);
    ChoiceCard* card(const QString& id) const;
    std::vector<ChoiceCard*> cards() const;

private:
    void choose(const QString& id);
    void step(ChoiceCard* from, int by);

    std::vector<QPointer<ChoiceCard>> cards_;
};

}  // namespace scribwell
