#pragma once
// The import status line: a text, a small progress bar and a Cancel button.
// It draws the state of `MediaImportStatusLine` after every change.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "scribwell/core/Import/MediaImportStatusLine.h"

class QProgressBar;

namespace scribwell {

class TruncatingLabel;
class VeskButton;

class MediaImportStatusView : public QWidget {
    Q_OBJECT
public:
    explicit MediaImportStatusView(QWidget* parent = nullptr);

    std::function<void()> onCancel;

    void show(const std::optional<std::string>& note, bool working);
    void update(const MediaImportCoordinator::Update& update);
    void finish(const MediaImportCoordinator::Result& result);
    bool showingNote() const { return line_.showingNote; }

    using QWidget::show;
    using QWidget::update;

    TruncatingLabel* label() const { return label_; }
    QProgressBar* bar() const { return bar_; }
    VeskButton* cancel() const { return cancel_; }

private:
    void render();

    MediaImportStatusLine line_;
    TruncatingLabel* label_;
    QProgressBar* bar_;
    VeskButton* cancel_;
};

}  // namespace scribwell
