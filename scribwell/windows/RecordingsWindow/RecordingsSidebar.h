#pragma once
// The left column of the recordings window: the brand row, the search field,
// the record button, the Home, Library, Ask and Dictation rows, the footer
// views the window hands in with the plan note, and an update row shown only
// while a new version waits. It keeps no library data: it reports what the
// user does and shows what it is told.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/windows/Controls/VeskButton.h"

class QLineEdit;
class QLabel;
class QTimer;

namespace scribwell {

class RecordingsSidebar;

// A section row: a ghost button that knows its section.
class SidebarRow : public VeskButton {
    Q_OBJECT
public:
    SidebarRow(const QString& title, const QString& symbol, QWidget* parent = nullptr);
    int section = 0;  // a RecordingsSidebar::Section
};

class RecordingsSidebar : public QWidget {
    Q_OBJECT
public:
    enum class Section { home, library, dictation, ask };

    // Typing pauses this long before the search is reported.
    static constexpr int searchPause = 400;  // ms

    explicit RecordingsSidebar(const std::vector<QWidget*>& footer, QWidget* parent = nullptr);

    std::function<void(Section)> onSelect;
    std::function<void(const QString&)> onSearch;
    std::function<void()> onRecord;
    std::function<void()> onUpdate;

    void setRecording(bool recording);
    void setSection(Section section);
    void setUpdateReady(const std::optional<std::string>& version);

    QLineEdit* search() const { return search_; }
    VeskButton* record() const { return record_; }
    SidebarRow* row(Section section) const;
    SidebarRow* updateRow() const { return update_; }
    QLabel* planNote() const { return plan_; }
    QWidget* footerStack() const { return footer_; }

    void sectionClicked(SidebarRow* row);
    void recordClicked();
    void updateClicked();
    void searched();

private:
    QLineEdit* search_;
    QTimer* searchTimer_;
    VeskButton* record_;
    SidebarRow* home_;
    SidebarRow* library_;
    SidebarRow* dictation_;
    SidebarRow* ask_;
    SidebarRow* update_;
    QLabel* plan_;
    QWidget* footer_;
};

}  // namespace scribwell
