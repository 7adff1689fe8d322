#pragma once
// One coming meeting on the home page: time, title, calendar and a chevron,
// the whole row one button that unfolds or folds its brief.
#include <functional>

#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/RecordingsWindow/UpcomingMeeting.h"

class QLabel;

namespace scribwell {

class UpcomingMeetingRow : public VeskButton {
    Q_OBJECT
public:
    UpcomingMeetingRow(const UpcomingMeeting& meeting, bool isOpen, std::function<void()> onToggle,
                       QWidget* parent = nullptr);
    explicit UpcomingMeetingRow(QWidget* parent = nullptr);

    std::function<void()> onToggle;

    // Sized by its container only.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int whenWidth = 110;
};

}  // namespace scribwell
