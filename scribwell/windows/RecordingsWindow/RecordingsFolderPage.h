#pragma once
// The Library section's page for one place: the whole library ("My files"),
// the recordings without a folder, or one folder. Under its title and the
// Import and New folder buttons it lists a row to the recordings without a
// folder, the place's sub-folders and its own recordings, in the order given.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/RecordingFilter.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/windows/RecordingsWindow/RecordingsListView.h"

class QLabel;
class QMenu;

namespace scribwell {

class VeskButton;

class RecordingsFolderPage : public QWidget {
    Q_OBJECT
public:
    using Item = SessionInventory::Item;
    static constexpr int folderRowHeight = 38;
    static constexpr int recordingRowHeight = 48;

    explicit RecordingsFolderPage(QWidget* parent = nullptr);

    std::function<void(const RecordingFilter::Scope&)> onOpenFolder;
    std::function<void(const Item&)> onOpen;
    std::function<void()> onNewFolder;
    std::function<void()> onImport;
    // The context menu of a sub-folder row, by its path.
    std::function<std::shared_ptr<QMenu>(const std::string& path)> folderMenu;

    // `unfiled`: the number of recordings without a folder, given only for
    // the whole library.
    void update(const QString& title, const std::vector<std::string>& subfolders, std::optional<int> unfiled,
                const std::vector<Item>& recordings);
    using QWidget::update;

    static QString emptyLibraryText();
    static QString emptyPlaceText();

    QLabel* titleLabel() const { return title_; }
    RecordingsListView* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    VeskButton* importButton() const { return import_; }
    VeskButton* newFolderButton() const { return newFolder_; }

    void importClicked();
    void newFolderClicked();

private:
    QLabel* title_;
    RecordingsListView* list_;
    QLabel* empty_;
    VeskButton* import_;
    VeskButton* newFolder_;
};

}  // namespace scribwell
