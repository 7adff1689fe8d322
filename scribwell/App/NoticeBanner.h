#pragma once
// The application's own floating banner: a title, a detail line, a dismiss
// button and an optional action button, closed after an optional lifetime.
// Notifications fall back to it when no desktop notification is possible.
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace scribwell {

class NoticeBanner : public QWidget {
    Q_OBJECT
public:
    explicit NoticeBanner(QWidget* parent = nullptr);

    // Runs when the action button is clicked (after the banner closed).
    std::function<void()> onInstall;

    void present(const QString& title, const QString& detail, const std::optional<QString>& action,
                 std::optional<double> lifetimeSeconds);

    // What is on screen, for the status line and tests.
    QString title() const;
    QString detail() const;
    std::optional<QString> actionLabel() const;
    std::optional<double> lifetime() const { return lifetime_; }
    void clickAction();

private:
    QLabel* title_;
    QLabel* detail_;
    QPushButton* action_;
    QPushButton* dismiss_;
    QTimer* timer_;
    std::optional<double> lifetime_;
};

}  // namespace scribwell
