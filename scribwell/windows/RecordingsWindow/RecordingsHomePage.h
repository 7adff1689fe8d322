#pragma once
// The Home section: the next calendar meetings at the top (a meeting
// unfolds into its brief), then the library's recordings under "Meeting
// notes" as an agenda grouped by day, a list, or the calendar of one day,
// week or month. With no recordings it explains how recording starts. The
// window hands it every recording and meeting and asks it to redraw; the
// page keeps their order.
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scribwell/core/Companion/MeetingPrep.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/windows/RecordingsWindow/RecordingsListView.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindowPieces.h"
#include "scribwell/windows/RecordingsWindow/UpcomingMeeting.h"

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace scribwell {

class RecordingCalendarView;

class RecordingsHomePage : public QWidget {
    Q_OBJECT
public:
    using Item = SessionInventory::Item;
    enum class Mode { agenda = 0, list = 1, day = 2, week = 3, month = 4 };
    static const std::array<Mode, 5>& allModes();
    static QString title(Mode mode);
    // The mode of a raw position; none for anything but 0 to 4.
    static std::optional<Mode> mode(int raw);

    static constexpr int rowHeight = 54;
    static constexpr int transcribingRowHeight = 72;
    static constexpr int headingHeight = 28;

    explicit RecordingsHomePage(const RecordingsWindowPieces& pieces = {}, QWidget* parent = nullptr);
    ~RecordingsHomePage() override;

    std::function<void(const Item&)> onOpen;

    // Handed in by the window before each redraw.
    std::vector<Item> items;       // the recordings to show (the search's results)
    std::vector<Item> everything;  // every recording of the library
    std::string query;             // the sidebar's search; empty: no search
    std::vector<UpcomingMeeting> meetings;
    // The meeting whose brief is unfolded: its title and start.
    std::optional<std::pair<std::string, SystemTime>> openMeeting;

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    void redraw();
    void toggleUpcoming(int index);

    // A recording's row for position `index` of `items`.
    RowTable::Row row(const Item& item, int index) const;
    // The hint shown without recordings, for the automatic-recording settings.
    static QString hint(bool autoRecord, bool askFirst);
    // The line shown when a search finds nothing.
    static QString noResults(const std::string& query);
    // The brief of `meeting` over the library: who is coming, the earlier
    // recording that fits it best and the decisions and tasks of that
    // recording's summary (read only once its summary is done).
    static MeetingPrep::Brief brief(const UpcomingMeeting& meeting, const std::vector<Item>& everything, SystemTime now);

    QWidget* upcoming() const { return upcoming_; }
    QLabel* heading() const { return heading_; }
    RecordingsListView* list() const { return list_; }
    QLabel* nothingYet() const { return nothingYet_; }
    QLabel* noResultsLine() const { return noResults_; }
    RecordingCalendarView* calendar() const { return calendar_; }
    QWidget* listPart() const { return listPart_; }
    // How often the upcoming block was built again.
    int upcomingDrawings() const { return upcomingDrawings_; }

private:
    struct Drawn {
        std::vector<UpcomingMeeting> meetings;
        std::optional<int> open;
        std::optional<std::string> brief;
        bool operator==(const Drawn&) const = default;
    };
    void drawUpcoming();

    RecordingsWindowPieces pieces_;
    Mode mode_ = Mode::agenda;
    QWidget* upcoming_;
    QVBoxLayout* upcomingStack_;
    QLabel* heading_;
    QWidget* hintStack_;
    QLabel* nothingYet_;
    QLabel* noResults_;
    RecordingsListView* list_;
    RecordingCalendarView* calendar_;
    QWidget* listPart_;
    QStackedLayout* pages_;
    std::optional<Drawn> drawnUpcoming_;
    int upcomingDrawings_ = 0;
};

}  // namespace scribwell
