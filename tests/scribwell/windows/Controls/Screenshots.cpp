/*
 * Shows a widget in the light and the dark look, measures what is visible in it, and reports texts
 * that are cut, widgets that reach outside their parent and texts that overlap. The check lets the
 * event queue settle, measures again for up to a second while problems remain, and turns those
 * left into test failures. It then saves a picture of both looks if the environment names a
 * folder. The look is shared by the whole process, so the functions that change it put the earlier
 * choice back at the end. Labels that shorten by design pass the general check and have a separate
 * one.
 */
#include "Screenshots.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/env/Environment.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"

namespace screenshots {
namespace {
// The colour is looked up at each paint, so one page can be shown in both looks without being
// rebuilt.
class Page : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), scribwell::Brand::surface.on(this));
    }
};

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Gives the class, the object name if there is one, and up to 40 characters of text, for example:
// QLabel "first" (First).
std::string nameOf(const QWidget* w) {
    std::string name = w->objectName().toStdString();
    std::string kind = w->metaObject()->className();
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    std::string out = name.empty() ? kind : kind + " \"" + name + "\"";
    if (!text.isEmpty()) out += " (" + text.left(40).toStdString() + ")";
    return out;
}

// Position, then size: a label at 10,60 that is 80 wide and 24 high reads 10,60 80x24.
std::string rectText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// A widget that scrolls: the page inside a scroll area's view.
bool scrolls(const QWidget* w) {
    // A scroll area holds a view and the view holds the page, so the area is two levels up.
    // Comparing with viewport() leaves out other children of the area, such as the holders of its
    // scroll bars.
    const QWidget* parent = w->parentWidget();
    return parent && parent->parentWidget() && qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) &&
           static_cast<const QAbstractScrollArea*>(parent->parentWidget())->viewport() == parent;
}

// The text a widget shows, for the checks of fit and overlap; empty for a
// widget that shows none of its own.
QString shownText(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    // An empty field shows its placeholder, which can overlap a neighbour just as typed text can.
    if (auto* field = qobject_cast<const QLineEdit*>(w)) return field->text().isEmpty() ? field->placeholderText() : field->text();
    if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->currentText();
    if (auto* edit = qobject_cast<const QTextEdit*>(w)) return edit->toPlainText();
    return {};
}

// Whether a label's or a button's text fits the room it has.
std::optional<std::string> cutText(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        // A truncating label is meant to shorten, so it is no fault here; shortenedTexts looks at
        // those.
        if (label->text().isEmpty() || qobject_cast<const scribwell::TruncatingLabel*>(label)) return std::nullopt;
        // A wrapped text adapts to the width it has, so a lack of room shows in the height it then
        // needs.
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                return "needs " + std::to_string(needed) + " px of height, has " + std::to_string(label->height());
            return std::nullopt;
        }
        const QSize needed = label->sizeHint();
        if (needed.width() > label->width() || needed.height() > label->height())
            return "needs " + rectText(QRect(QPoint(), needed)) + ", has " + rectText(label->rect());
        return std::nullopt;
    }
    // This button is asked about its own layout, ahead of the plain button case that measures the
    // text itself.
    if (auto* button = qobject_cast<const scribwell::VeskButton*>(w)) {
        if (button->text().isEmpty()) return std::nullopt;
        // The button lays its title out itself, and shortens a title that
        // has no room.
        // A button that shows only its picture by design keeps its title
        // for its tip and for screen readers.
        const auto layout = button->layoutIn(QSizeF(button->rect().size()));
        // Used for the message alone; the verdict comes from titleCut and the layout.
        const qreal needed = QFontMetricsF(button->font()).horizontalAdvance(button->text());
        if (!button->titleCut() &&
            (!layout.showsTitle || (layout.title.top() >= 0 && layout.title.bottom() <= button->height())))
            return std::nullopt;
        return "its title needs " + std::to_string(int(std::ceil(needed))) + " px, has " +
               std::to_string(layout.showsTitle ? int(layout.title.width()) : 0) + " in " + rectText(button->rect());
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (button->text().isEmpty()) return std::nullopt;
        const QFontMetrics metrics(button->font());
        // The ampersand marks a shortcut key and is not drawn, so "Sa&ve" is measured as "Save".
        const int needed = metrics.horizontalAdvance(QString(button->text()).remove(QLatin1Char('&')));
        if (needed > button->width() || metrics.height() > button->height())
            return "its text needs " + std::to_string(needed) + " px, has " + rectText(button->rect());
    }
    // Fields, combo boxes and other widgets are not judged for cut text, though their text still
    // counts for overlaps.
    return std::nullopt;
}

// The part of a widget the window shows: what its holders (a scroll
// area's view among them) leave of it, in the window's coordinates.
QRect shownPart(const QWidget* w, const QWidget* window) {
    // Starts with the whole widget and cuts it down by each holder on the way up. A label at 70 in
    // a view 60 high ends up empty. The walk stops before the window, so the window's own edge
    // cuts nothing off.
    QRect part(w->mapTo(window, QPoint()), w->size());
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        part = part.intersected(QRect(p->mapTo(window, QPoint()), p->size()));
    return part;
}

bool isAncestor(const QWidget* older, const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p == older) return true;
    return false;
}
}  // namespace

// The first pass judges each visible widget alone and collects those that show text; the second
// compares the collected texts in pairs.
std::vector<std::string> layoutProblems(QWidget* window) {
    std::vector<std::string> problems;
    std::vector<std::pair<const QWidget*, QRect>> texts;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Visibility is asked relative to the window, which leaves out children of hidden holders.
        // Child windows such as popups are skipped because their position is not relative to the
        // parent.
        if (!w->isVisibleTo(window) || w->isWindow() || w->window() != window->window()) continue;
        if (w->objectName().startsWith(QLatin1String("qt_"))) continue;  // the toolkit's own inner parts
        const QWidget* parent = w->parentWidget();
        // A button at 260 and 80 wide ends at 340, outside a parent 300 wide. A scrolled page is
        // exempt, since it is meant to be larger than its view.
        if (!scrolls(w) && !QRect(QPoint(), parent->size()).contains(w->geometry()))
            problems.push_back(nameOf(w) + " at " + rectText(w->geometry()) + " reaches outside " + nameOf(parent) +
                               " (" + rectText(parent->rect()) + ")");
        if (auto cut = cutText(w)) problems.push_back(nameOf(w) + " cuts its text: " + *cut);
        if (!shownText(w).isEmpty()) {
            const QRect part = shownPart(w, window);
            // Text scrolled fully out of view cannot overlap what a person sees.
            if (!part.isEmpty()) texts.emplace_back(w, part);
        }
    }
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j) {
            const auto& [a, ra] = texts[i];
            const auto& [b, rb] = texts[j];
            // A label inside a button covers its holder on purpose. Of two unrelated labels, 80x24
            // at 10,60 and at 50,70, the shared part is 50,70 40x14.
            if (isAncestor(a, b) || isAncestor(b, a) || !ra.intersects(rb)) continue;
            problems.push_back(nameOf(a) + " and " + nameOf(b) + " overlap at " + rectText(ra.intersected(rb)));
        }
    return problems;
}

// Lists visible truncating labels that are short of room at the moment, leaving out the ones the
// caller expects to be cut, which are matched by address.
std::vector<std::string> shortenedTexts(QWidget* window, const std::vector<const QWidget*>& byDesign) {
    std::vector<std::string> cut;
    for (auto* label : window->findChildren<scribwell::TruncatingLabel*>()) {
        if (!label->isVisibleTo(window) || !label->isCut()) continue;
        if (std::find(byDesign.begin(), byDesign.end(), label) != byDesign.end()) continue;
        cut.push_back(nameOf(label) + " shows \"" + label->shownText().toStdString() + "\" in " +
                      rectText(label->geometry()));
    }
    return cut;
}

void checkBothLooks(QWidget* widget, const QString& name, const std::function<void()>& prepare) {
    auto& appearance = scribwell::BrandAppearance::shared();
    auto before = appearance.choice();
    for (const char* look : {"light", "dark"}) {
        appearance.apply(look);
        // Runs after the look is applied, so it can depend on the look. It runs once per look here
        // and again for the pictures, so it must stand being repeated.
        if (prepare) prepare();
        widget->show();
        settle();
        // A text that changed while the events were settling is laid out by
        // a request still waiting in the queue: a fault that lasts is one
        // that is still there once the queue has had a second to catch up.
        auto problems = layoutProblems(widget);
        QElapsedTimer waited;
        waited.start();
        // A clean layout ends the wait at once; the full second passes just when a problem lasts.
        while (!problems.empty() && waited.elapsed() < 1000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            settle();
            problems = layoutProblems(widget);
        }
        for (const auto& problem : problems)
            ADD_FAILURE() << name.toStdString() << " (" << look << "): " << problem;
    }
    // The earlier look is restored before the pictures are taken, because saveBothLooks reads the
    // current choice as the one to return to.
    appearance.apply(scribwell::app_appearance::rawValue(before));
    saveBothLooks(widget, name, prepare);
}

// Writes one picture per look, such as controls-form-kit-dark.png, and returns the folder. With
// the variable unset or empty it does nothing and returns an empty string.
QString saveBothLooks(QWidget* widget, const QString& name, const std::function<void()>& prepare) {
    auto folder = platform::Environment::get("SCRIBWELL_SCREENSHOTS");
    if (!folder || folder->empty()) return {};
    QDir().mkpath(QString::fromStdString(*folder));
    auto& appearance = scribwell::BrandAppearance::shared();
    auto before = appearance.choice();
    for (const char* look : {"light", "dark"}) {
        appearance.apply(look);
        if (prepare) prepare();
        widget->show();
        settle();
        widget->grab().save(QString::fromStdString(*folder) + QStringLiteral("/") + name + QStringLiteral("-") +
                            QLatin1String(look) + QStringLiteral(".png"));
    }
    appearance.apply(scribwell::app_appearance::rawValue(before));
    return QString::fromStdString(*folder);
}

// The caller owns the page. The fill function must give it a layout, because the height is taken
// from that layout.
QWidget* sheet(const std::function<void(QWidget* page)>& fill, int width) {
    auto* page = new Page;
    page->setFixedWidth(width);
    fill(page);
    QLayout* layout = page->layout();
    layout->activate();
    // Wrapped text grows taller as it gets narrower, so the height is asked for this very width
    // where the layout supports it.
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    page->resize(width, height);
    return page;
}

}  // namespace screenshots
