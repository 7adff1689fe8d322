#pragma once
// The import status line: a text, a small progress bar and a Cancel button.
// It draws the state of `MediaImportStatusLine` after every change. The text
// is shown whole: beside the bar and the button when it fits there, else on
// lines of its own above them.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "scribwell/core/Import/MediaImportStatusLine.h"

class QProgressBar;

namespace scribwell {

class VeskButton;
class WrappingLabel;

class MediaImportStatusView : public QWidget {
    Q_OBJECT
public:
    explicit MediaImportStatusView(QWidget* parent = nullptr);

    std::function<void()> onCancel;

    void show(const std::optional<std::string>& note, bool working);
    void update(const MediaImportCoordinator::Update& update);
    void finish(const MediaImportCoordinator::Result& result);
    bool showingNote() const { return line_.showingNote; }

    // Whether the text shares its line with the bar and the button at `width`.
    bool sharesLineAt(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    using QWidget::show;
    using QWidget::update;

    WrappingLabel* label() const { return label_; }
    QProgressBar* bar() const { return bar_; }
    VeskButton* cancel() const { return cancel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    // Puts the text, the bar and the button in place for the current width.
    void arrange();
    // The bar and the button side by side, as far as they show.
    QSize controlsSize() const;

    MediaImportStatusLine line_;
    WrappingLabel* label_;
    QProgressBar* bar_;
    VeskButton* cancel_;
};

}  // namespace scribwell
