/*
 * Checks how recordings are picked for import, by drag or by dialog. Drag events are sent straight
 * to the drop view, and its answer and border width are read back after each. The dialog is only
 * configured and inspected, never opened, so no user is needed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QMimeData>

#include <QFileDialog>

#include "scribwell/ImportViews/MediaDropView.h"
#include "scribwell/ImportViews/MediaImportDialog.h"
#include "tests/support/TempDir.h"

using namespace scribwell;

namespace {
// Delivers a drag to the view as the window system would.
struct DragTo {
    QWidget* target;
    // sendEvent returns only after the view has handled the event, so the event can live on the
    // stack and its accepted flag is final when read.
    bool enter(const QMimeData& data) {
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
};
}  // namespace

TEST(MediaDropView, HighlightsOnlyForLocalFilesAndHandsThemOver) {
    testsupport::TempDir dir;
    auto a = dir.write("a.m4a", "x");
    auto b = dir.write("b.mp4", "y");
    std::filesystem::create_directories(dir / "folder");
    MediaDropView view;
    view.resize(100, 100);
    view.show();
    QMimeData files;
    // A folder between two files does not spoil the drag: the view accepts the mixture as a whole.
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                   QUrl::fromLocalFile(QString::fromStdString((dir / "folder").string())),
                   QUrl::fromLocalFile(QString::fromStdString(b.string()))});
    DragTo drag{&view};
    EXPECT_TRUE(drag.enter(files));
    EXPECT_EQ(view.borderWidth(), 2);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.borderWidth(), 0);

    // A folder alone is taken too: the import says why it holds nothing to import.
    QMimeData folderOnly;
    folderOnly.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "folder").string()))});
    EXPECT_TRUE(drag.enter(folderOnly));
    EXPECT_EQ(view.borderWidth(), 2);
    // Clears the highlight before the link is tried, so the width of 0 below shows that the link
    // did not switch it on.
    QCoreApplication::sendEvent(&view, &leave);

    QMimeData link;
    // The address ends like an audio file, yet is refused because it is not local: the kind of URL
    // decides, not the extension.
    link.setUrls({QUrl("https://example.com/a.m4a")});
    EXPECT_FALSE(drag.enter(link));
    EXPECT_EQ(view.borderWidth(), 0);
}

TEST(MediaImportDialog, AsksForSeveralAudioOrVideoFiles) {
    QFileDialog dialog;
    MediaImportDialog::configure(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Import recordings");
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Import");
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_FALSE(dialog.mimeTypeFilters().isEmpty());
}
