#include "Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/env/Environment.h"
#include "scribwell/windows/Controls/BrandAppearance.h"

namespace screenshots {
namespace {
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
}  // namespace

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

QWidget* sheet(const std::function<void(QWidget* page)>& fill, int width) {
    auto* page = new Page;
    page->setFixedWidth(width);
    fill(page);
    QLayout* layout = page->layout();
    layout->activate();
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    page->resize(width, height);
    return page;
}

}  // namespace screenshots
