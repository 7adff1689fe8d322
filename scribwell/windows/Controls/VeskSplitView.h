#pragma once
// A split view whose one-pixel divider takes a colour of the owner's choice
// (clear at first).
#include <QSplitter>

#include "scribwell/windows/Controls/Brand.h"

namespace scribwell {

class VeskSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit VeskSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    Tone seam() const { return seam_; }
    void setSeam(const Tone& seam);

protected:
    QSplitterHandle* createHandle() override;

private:
    Tone seam_{Qt::transparent};
};

}  // namespace scribwell
