/*
 * Shows one small notice window that is reused for each message: present replaces the texts, the
 * button and the lifetime of the notice before. It goes away when its timer runs out, on dismissal
 * or when its action is clicked. All three only hide it, so the same object can be presented
 * again.
 */
#include "scribwell/App/NoticeBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "scribwell/Support/InterfaceLanguage.h"

namespace scribwell {

NoticeBanner::NoticeBanner(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      title_(new QLabel(this)),
      detail_(new QLabel(this)),
      action_(new QPushButton(this)),
      dismiss_(new QPushButton(QStringLiteral("✕"), this)),
      timer_(new QTimer(this)) {
    // A notice appears while the user works elsewhere; it must not take the keyboard focus from
    // that window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Titles and texts carry meeting titles and error messages from outside:
    // they are shown as written, never read as markup.
    title_->setTextFormat(Qt::PlainText);
    detail_->setTextFormat(Qt::PlainText);
    auto* text = new QVBoxLayout;
    auto font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    detail_->setWordWrap(true);
    text->addWidget(title_);
    text->addWidget(detail_);
    auto* row = new QHBoxLayout(this);
    row->addLayout(text, 1);
    row->addWidget(action_);
    row->addWidget(dismiss_);
    action_->hide();
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &QWidget::hide);
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        timer_->stop();
        hide();
    });
    connect(action_, &QPushButton::clicked, this, &NoticeBanner::clickAction);
}

void NoticeBanner::present(const QString& title, const QString& detail, const std::optional<QString>& action,
                           std::optional<double> lifetimeSeconds) {
    title_->setText(title);
    detail_->setText(detail);
    action_->setVisible(action.has_value());
    if (action) action_->setText(*action);
    lifetime_ = lifetimeSeconds;
    // Stopped even when no new lifetime is given; otherwise the timer of the previous notice would
    // hide this one. A lifetime of 2.5 seconds starts it with 2500 ms.
    timer_->stop();
    if (lifetimeSeconds) timer_->start(static_cast<int>(*lifetimeSeconds * 1000));
    adjustSize();
    show();
    raise();
}

QString NoticeBanner::title() const { return title_->text(); }
QString NoticeBanner::detail() const { return detail_->text(); }
std::optional<QString> NoticeBanner::actionLabel() const {
    // isHidden tells whether the button itself was hidden, so the label is still reported while
    // the banner as a whole is not on screen.
    if (action_->isHidden()) return std::nullopt;
    return action_->text();
}

void NoticeBanner::clickAction() {
    timer_->stop();
    // Hidden before the callback runs, so a new notice presented from within it stays visible.
    hide();
    if (onInstall) onInstall();
}

}  // namespace scribwell
