#pragma once
// A plain view that takes files dropped on it (never folders) and hands
// them to its owner, with a border in the accent colour while such a drag
// hovers. A drop is always taken as a copy: the source keeps its file.
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "scribwell/core/Import/MediaDrop.h"
#include "scribwell/windows/Controls/Brand.h"

namespace scribwell {

class MediaDropView : public QWidget {
    Q_OBJECT
public:
    explicit MediaDropView(QWidget* parent = nullptr);

    std::function<void(const std::vector<std::filesystem::path>&)> onFiles;
    // Filled behind everything when set.
    std::optional<Tone> background;

    double borderWidth() const { return drop_.borderWidth; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    MediaDrop drop_;
};

}  // namespace scribwell
