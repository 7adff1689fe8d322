#pragma once
// One system permission the program needs, as a settings row: a state
// mark, the title with a short note, a detail line and one action button.
#include <QWidget>
#include <functional>
#include <optional>

#include "scribwell/windows/Controls/BrandAppearance.h"
// Only the permission's state enumeration is used from here.
#include "scribwell/core/Setup/SetupPermissions.h"

class QLabel;
class QHBoxLayout;

namespace scribwell {

class VeskButton;

class AccessRow : public QWidget, public LayerTinted {
    Q_OBJECT
public:
    using State = SetupPermissions::State;

    AccessRow(const QString& title, const QString& detail, const QString& action, const QString& grantedNote,
              bool isOptional, QWidget* parent = nullptr);

    std::function<void()> onAct;

    using QWidget::update;
    // Shows a state; each text given replaces the default for this call.
    void update(State state, const std::optional<QString>& detail = std::nullopt,
                const std::optional<QString>& note = std::nullopt, const std::optional<QString>& action = std::nullopt);
    void setAttention(bool on);
    bool wantsAttention() const { return wantsAttention_; }

    // Also names the button "<identifier>.action" (an empty one clears both).
    void setIdentifier(const QString& identifier);

    void applyLayerColours() override;

    QLabel* mark() const { return mark_; }
    QLabel* title() const { return title_; }
    QLabel* note() const { return note_; }
    QLabel* detail() const { return detail_; }
    VeskButton* button() const { return button_; }
    // The symbol the mark shows and its accessible description.
    QString markSymbol() const { return markSymbol_; }
    QColor background() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showMark(const QString& symbol, const QString& description, const BrandColour& tint);
    void act();

    bool wantsAttention_ = false;
    QLabel* mark_;
    QLabel* title_;
    QLabel* note_;
    QLabel* detail_;
    VeskButton* button_;
    QHBoxLayout* stack_;
    QString defaultDetail_;
    QString defaultAction_;
    QString grantedNote_;
    bool isOptional_;
    QString markSymbol_;
    const BrandColour* markTint_ = &Brand::faint;
    QColor background_;
};

}  // namespace scribwell
