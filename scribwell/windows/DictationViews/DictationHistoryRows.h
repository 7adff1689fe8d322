#pragma once
// The pieces of the dictation history list: a phrase (time, text, action
// buttons, a line when it was not pasted), a day heading, the row that tints
// under the pointer and draws its separator, and the rounded card around
// the list. They know nothing of records: the page gives them finished
// texts and closures.
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "scribwell/windows/Controls/BrandAppearance.h"

class QLabel;

namespace scribwell {

class VeskButton;

class DictationHistoryPhraseCell : public QWidget {
public:
    DictationHistoryPhraseCell(const QString& time, const QString& text, bool isText, const std::optional<QString>& missed,
                               QWidget* parent = nullptr);
    static QFont textFont();

    std::function<void()> onCopy;
    std::function<void(const QString& words, QWidget* anchor)> onDictionary;
    std::function<void()> onRetry;
    std::function<void()> onCopyOriginal;

    void showOriginal(const QString& raw, std::function<void()> copy);
    void showRetry(bool busy, std::function<void()> retry);

    void copyClicked();
    void dictionaryClicked();

    QLabel* timeLabel() const { return timeLabel_; }
    QLabel* textLabel() const { return textLabel_; }
    QLabel* missedLabel() const { return missedLabel_; }
    VeskButton* copyButton() const { return copyButton_; }
    VeskButton* dictionaryButton() const { return dictionaryButton_; }
    VeskButton* originalButton() const { return originalButton_; }
    VeskButton* retryButton() const { return retryButton_; }
    bool showsCopied() const { return copiedTimer_.isActive(); }

private:
    QLabel* timeLabel_;
    QLabel* textLabel_;
    QLabel* missedLabel_ = nullptr;
    VeskButton* originalButton_;
    VeskButton* dictionaryButton_;
    VeskButton* copyButton_;
    VeskButton* retryButton_;
    QTimer copiedTimer_;
};

class DictationHistoryDayCell : public QWidget {
public:
    explicit DictationHistoryDayCell(const QString& title, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

// A phrase's row: tinted while the pointer is over it, a separator below.
class DictationHistoryRowView : public QWidget {
public:
    explicit DictationHistoryRowView(QWidget* cell, QWidget* parent = nullptr);
    bool isHovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hovered_ = false;
};

// The rounded card with a border in the line colour, around the list.
class DictationHistoryCard : public QWidget, public LayerTinted {
public:
    explicit DictationHistoryCard(QWidget* parent = nullptr);
    void applyLayerColours() override { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace scribwell
