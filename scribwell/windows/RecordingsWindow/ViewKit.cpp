/*
 * Small factories for the window's views: text labels, tinted symbols and a plain widget around a
 * layout. Each returns a new widget without a parent, which the caller has to place in a parent or
 * delete.
 */
#include "scribwell/windows/RecordingsWindow/ViewKit.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>

#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"

namespace scribwell::view_kit {
namespace {
// A symbol that paints itself again in the look it is shown in.
class SymbolLabel : public QLabel, public LayerTinted {
public:
    SymbolLabel(const QString& name, int side, const BrandColour& colour) : name_(name), side_(side), colour_(&colour) {
        setFixedSize(side, side);
        // There is no parent yet at this point, so this is a first picture; the change of parent
        // paints it again.
        applyLayerColours();
    }
    void applyLayerColours() override {
        // The image is made for the pixel ratio of the moment, so each repaint asks for it anew.
        qreal ratio = devicePixelRatioF();
        QImage image = Symbols::image(name_, side_, ratio);
        setPixmap(QPixmap::fromImage(Symbols::tinted(image, colour_->on(this))));
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange) applyLayerColours();
        QLabel::changeEvent(event);
    }

private:
    QString name_;
    int side_;
    // Only the address is kept, so the colour passed in must outlive the label; a temporary would
    // leave it dangling.
    const BrandColour* colour_;
};
}  // namespace

QLabel* label(const QString& text, qreal size, QFont::Weight weight, const BrandColour& colour) {
    auto* l = new QLabel(text);
    l->setFont(Fonts::system(size, weight));
    BrandAppearance::tintText(l, Tone(colour));
    return l;
}

TruncatingLabel* cutLabel(const QString& text, qreal size, QFont::Weight weight, const BrandColour& colour) {
    auto* l = new TruncatingLabel(text);
    l->setFont(Fonts::system(size, weight));
    BrandAppearance::tintText(l, Tone(colour));
    return l;
}

QLabel* symbol(const QString& name, int side, const BrandColour& colour) { return new SymbolLabel(name, side, colour); }

// The widget takes ownership of the layout, which must not already belong to another widget. Its
// margins are set to zero, whatever they were before.
QWidget* holder(QBoxLayout* layout) {
    auto* w = new QWidget;
    layout->setContentsMargins(0, 0, 0, 0);
    w->setLayout(layout);
    return w;
}

}  // namespace scribwell::view_kit
