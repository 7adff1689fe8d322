#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QMimeData>

#include <QFileDialog>
#include <QRegularExpression>

#include "scribwell/windows/ImportViews/MediaDropView.h"
#include "scribwell/windows/ImportViews/MediaImportDialog.h"
#include "tests/support/TempDir.h"

using namespace scribwell;

namespace {
// Delivers a drag to the view as the window system would, from a source
// that offers `actions` (the modifiers held choose which it proposes).
struct DragTo {
    QWidget* target;
    Qt::DropActions actions = Qt::CopyAction;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool enter(const QMimeData& data) {
        QDragEnterEvent event(QPoint(5, 5), actions, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
    void leave() {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(target, &event);
    }
    bool drop(const QMimeData& data) { return dropped(data).accepted; }
    // What the source hears of its drop: whether it was taken, and how.
    struct Outcome {
        bool accepted = false;
        Qt::DropAction proposed = Qt::IgnoreAction;
        Qt::DropAction action = Qt::IgnoreAction;
    };
    Outcome dropped(const QMimeData& data) {
        QDropEvent event(QPointF(5, 5), actions, &data, Qt::LeftButton, modifiers);
        const Qt::DropAction proposed = event.proposedAction();
        QCoreApplication::sendEvent(target, &event);
        return {event.isAccepted(), proposed, event.dropAction()};
    }
};

QUrl urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }
}  // namespace

// A drag with files lights the border and its drop hands over the files
// alone; a drag of folders only, or of no local file, is refused and lights
// nothing.
TEST(MediaDropView, HighlightsOnlyForFilesAndHandsOverNoFolder) {
    testsupport::TempDir dir;
    auto a = dir.write("a.m4a", "x");
    auto b = dir.write("b.mp4", "y");
    std::filesystem::create_directories(dir / "folder");
    std::filesystem::create_directories(dir / "other");
    MediaDropView view;
    std::vector<std::vector<std::filesystem::path>> handed;
    view.onFiles = [&](const std::vector<std::filesystem::path>& files) { handed.push_back(files); };
    view.resize(100, 100);
    view.show();
    DragTo drag{&view};

    QMimeData folders;
    folders.setUrls({urlOf(dir / "folder"), urlOf(dir / "other")});
    QMimeData link;
    link.setUrls({QUrl("https://example.com/a.m4a")});
    for (const QMimeData* refused : {&folders, &link}) {
        EXPECT_FALSE(drag.enter(*refused));
        EXPECT_EQ(view.borderWidth(), 0);
        EXPECT_FALSE(drag.drop(*refused));
    }
    EXPECT_TRUE(handed.empty());

    QMimeData mixed;
    mixed.setUrls({urlOf(a), urlOf(dir / "folder"), urlOf(b)});
    EXPECT_TRUE(drag.enter(mixed));
    EXPECT_EQ(view.borderWidth(), 2);
    drag.leave();
    EXPECT_EQ(view.borderWidth(), 0);
    EXPECT_TRUE(drag.enter(mixed));
    EXPECT_TRUE(drag.drop(mixed));
    EXPECT_EQ(view.borderWidth(), 0);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], (std::vector<std::filesystem::path>{a, b}));
}

// A file manager deletes its file once a drop it proposed as a move is
// taken as one, whatever the import then makes of the file. Every drop is
// taken as a copy; a source that offers no copy is refused.
TEST(MediaDropView, TakesEveryDropAsACopySoTheSourceKeepsItsFile) {
    testsupport::TempDir dir;
    MediaDropView view;
    int handedOver = 0;
    // The import refuses what it is given (not media): nothing of it may
    // cost the user the file.
    view.onFiles = [&](const std::vector<std::filesystem::path>&) { ++handedOver; };
    view.resize(100, 100);
    view.show();
    const struct {
        const char* source;
        Qt::DropActions actions;
        Qt::KeyboardModifiers modifiers;
        Qt::DropAction proposed;
        bool taken;
    } cases[] = {
        {"proposes a move", Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, Qt::MoveAction, true},
        {"proposes a copy", Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, Qt::CopyAction, true},
        {"offers a move alone", Qt::MoveAction, Qt::NoModifier, Qt::MoveAction, false},
    };
    for (const auto& c : cases) {
        const auto file = dir.write(std::string(c.source) + ".txt", "not media");
        QMimeData data;
        data.setUrls({urlOf(file)});
        DragTo drag{&view, c.actions, c.modifiers};
        const int before = handedOver;
        EXPECT_EQ(drag.enter(data), c.taken) << c.source;
        EXPECT_EQ(view.borderWidth(), c.taken ? 2 : 0) << c.source;
        const auto outcome = drag.dropped(data);
        ASSERT_EQ(outcome.proposed, c.proposed) << c.source;
        EXPECT_EQ(outcome.accepted, c.taken) << c.source;
        EXPECT_EQ(handedOver - before, c.taken ? 1 : 0) << c.source;
        if (c.taken) {
            EXPECT_EQ(outcome.action, Qt::CopyAction) << c.source;
        }
        // The file manager acts on what it heard.
        if (outcome.accepted && outcome.action == Qt::MoveAction) std::filesystem::remove(file);
        EXPECT_TRUE(std::filesystem::exists(file)) << c.source;
    }
}

TEST(MediaImportDialog, AsksForSeveralAudioOrVideoFiles) {
    QFileDialog dialog;
    MediaImportDialog::configure(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Import recordings");
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Import");
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    // The families of types become file-name patterns the chooser can apply:
    // all media first, then audio and video on their own.
    const QStringList filters = dialog.nameFilters();
    ASSERT_EQ(filters.size(), 3);
    EXPECT_TRUE(filters[0].startsWith("Audio and video files ("));
    EXPECT_TRUE(filters[1].startsWith("Audio files ("));
    EXPECT_TRUE(filters[2].startsWith("Video files ("));
    auto patterns = [](const QString& filter) {
        const qsizetype open = filter.lastIndexOf('(');
        return filter.mid(open + 1, filter.size() - open - 2).split(' ', Qt::SkipEmptyParts);
    };
    // Patterns compared with case, as a desktop chooser may.
    auto offers = [&](const QString& filter, const QString& name) {
        for (const QString& p : patterns(filter))
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p)).match(name).hasMatch()) return true;
        return false;
    };
    const struct {
        const char* name;
        bool all, audio, video;
    } cases[] = {
        {"call.mp3", true, true, false},  {"call.M4A", true, true, false},   {"memo.wav", true, true, false},
        {"clip.mp4", true, false, true},   {"clip.MOV", true, false, true},
        {"clip.webm", true, false, true}, {"clip.mkv", true, false, true},   {"notes.txt", false, false, false},
        {"photo.jpg", false, false, false}, {"meeting", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offers(filters[0], c.name), c.all) << c.name;
        EXPECT_EQ(offers(filters[1], c.name), c.audio) << c.name;
        EXPECT_EQ(offers(filters[2], c.name), c.video) << c.name;
    }
    EXPECT_FALSE(patterns(filters[0]).contains("*"));
    // A type the system does not know gives no filter.
    EXPECT_TRUE(MediaImportDialog::nameFilters({"nothing/*"}).isEmpty());
}
