#pragma once
// A list of rows of their own heights whose contents are made only while
// they are in view: a library of thousands of recordings scrolls as lightly
// as a short one. Each row is a `RecordingRowView` around the content its
// builder makes; a click chooses the row.
#include <QAbstractScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QMenu;

namespace scribwell {

class RecordingRowView;

class RowTable : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Row {
        std::function<QWidget*()> view;  // the content, made whenever the row comes into view
        int height = 0;                  // the content's height
        std::function<void()> open;      // run when the row is clicked
        // The row's context menu, if any, made when it opens (a folder's
        // menu lists the templates, read then).
        std::function<std::shared_ptr<QMenu>()> menu;
        int heading = 0;                 // room above the content for a heading
    };

    explicit RowTable(QWidget* parent = nullptr);
    ~RowTable() override;

    // Keeping the selection (the recording list) or opening on a click and
    // keeping none (the pages' lists).
    bool keepsSelection = false;
    // The user chose a row (click or arrow key); with `keepsSelection` the
    // row is selected first.
    std::function<void(int row)> onChoose;
    // A double click on a row.
    std::function<void(int row)> onActivate;
    // A secondary click on a row without a menu of its own.
    std::function<void(int row, const QPoint& global)> onContextMenu;

    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    int count() const { return static_cast<int>(rows_.size()); }
    // Makes every row's content again.
    void reloadData();

    int selectedRow() const { return selected_; }
    // Selects without telling anyone; -1 clears.
    void selectRow(int row);
    void scrollToRow(int row);
    // The row view on screen for `row`, or none while it is out of view.
    RecordingRowView* rowView(int row) const;
    // The rows on screen now.
    std::vector<int> visibleRows() const;
    int rowTop(int row) const;
    int totalHeight() const;

    // What a click on row `row` does.
    void choose(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutRows();
    void updateScrollRange();

    std::vector<Row> rows_;
    std::vector<int> tops_;  // prefix sums: the top of each row, then the total
    std::map<int, RecordingRowView*> live_;
    int selected_ = -1;
};

}  // namespace scribwell
