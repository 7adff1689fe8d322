#pragma once
// The notes panel's window: a small floating tool window that stays above
// other windows and takes the keyboard when asked. Control-Return marks the
// moment; Escape closes it; the usual editing keys work in its text.
#include <QWidget>
#include <functional>

#include "scribwell/core/MarkHotkey/MarkKeyReach.h"

class QLabel;
class QPlainTextEdit;

namespace scribwell {

class NotesWindow : public QWidget {
    Q_OBJECT
public:
    explicit NotesWindow(QWidget* parent = nullptr);

    std::function<void()> onMark;
    // Called before the window hides by Escape or its close button.
    std::function<void()> onClose;

    QPlainTextEdit* text() const { return text_; }
    QLabel* hintLabel() const { return hint_; }
    // The line under the text names the mark key only where it marks.
    void setMarkKey(MarkKeyReach reach);
    static QString hint(MarkKeyReach reach);

    static constexpr int width = 340, height = 280, minimumWidth = 260, minimumHeight = 180;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPlainTextEdit* text_ = nullptr;
    QLabel* hint_ = nullptr;
};

}  // namespace scribwell
