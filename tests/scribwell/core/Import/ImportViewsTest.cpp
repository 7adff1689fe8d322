/*
 * Checks the parts of the import that face the user, without importing anything: the texts, the
 * status line, the drop target, the file picker and the queue. Hand-made updates and results go
 * into the presentation and the status line, and the outcome is compared word for word. Drops are
 * played with lists of URLs, and the queue runs on plain integers. Russian wording is checked last
 * in a test, because a language Scope holds until its block ends.
 */
#include <gtest/gtest.h>

#include "scribwell/core/Import/ImportQueue.h"
#include "scribwell/core/Import/MediaDrop.h"
#include "scribwell/core/Import/MediaImportPicker.h"
#include "scribwell/core/Import/MediaImportPresentation.h"
#include "scribwell/core/Import/MediaImportStatusLine.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using scribwell::MediaImportCoordinator;
using scribwell::MediaImportPresentation;
using Stage = MediaImportCoordinator::Update::Stage;
using Copy = MediaImportPresentation::Copy;

namespace {

// Every failure has the same file and reason, so a text can differ only by the counts.
MediaImportCoordinator::Result resultOf(int imported, int duplicates, int failures) {
    MediaImportCoordinator::Result r;
    for (int i = 0; i < imported; ++i) r.imported.push_back({"/in/a.m4a", "/root/a"});
    for (int i = 0; i < duplicates; ++i) r.duplicates.push_back({"/in/b.m4a", "/root/b"});
    for (int i = 0; i < failures; ++i) r.failures.push_back({"/in/memo.m4a", "memo.m4a has no audio track"});
    return r;
}

}  // namespace

TEST(MediaImportPresentation, ProgressAndResultTexts) {
    const MediaImportCoordinator::Update converting{"/x/talk.m4a", 2, 5, Stage::normalizing, 0.5, "manual"};
    // No fraction is known while checking, and the copy passes that on as nullopt instead of 0.
    const MediaImportCoordinator::Update checking{"/x/talk.m4a", 1, 1, Stage::checking, std::nullopt, "phone"};
    EXPECT_EQ(MediaImportPresentation::progress(converting), (Copy{"Importing 2 of 5 \u00B7 talk.m4a \u00B7 converting", 0.5}));
    EXPECT_EQ(MediaImportPresentation::progress(checking), (Copy{"Importing 1 of 1 \u00B7 talk.m4a \u00B7 checking", std::nullopt}));
    EXPECT_EQ(MediaImportPresentation::finished(resultOf(1, 0, 0)), (Copy{"Imported 1", 1.0}));
    EXPECT_EQ(MediaImportPresentation::finished(resultOf(3, 1, 0)).text, "Imported 3 \u00B7 1 already here");
    EXPECT_EQ(MediaImportPresentation::finished(resultOf(0, 0, 1)).text,
              "Imported 0 \u00B7 1 failed \u00B7 memo.m4a: memo.m4a has no audio track");
    EXPECT_EQ(MediaImportPresentation::finished(resultOf(0, 0, 2)).text,
              "Imported 0 \u00B7 2 failed \u00B7 memo.m4a: memo.m4a has no audio track (+1 more)");
    // Files that ended early were imported with what could be read, and are named.
    MediaImportCoordinator::Result long1;
    // 3700 seconds read as 1:01:40, and 3725.4 as 1:02:05.
    long1.imported.push_back({"/in/long.m4a", "/root/long", MediaImportCoordinator::Damage{3700, 3725.4}});
    EXPECT_EQ(MediaImportPresentation::finished(long1).text,
              "Imported 1 \u00B7 1 damaged \u00B7 long.m4a: it ends early, 1:01:40 of 1:02:05 imported");
    auto damaged = resultOf(1, 0, 1);
    // Times go to the nearest second, so 1.97 shows as 0:02. The damaged file also counts as
    // imported, which makes 2 with the whole one.
    damaged.imported.push_back({"/in/cut.m4a", "/root/cut", MediaImportCoordinator::Damage{1.97, 8}});
    EXPECT_EQ(MediaImportPresentation::finished(damaged).text,
              "Imported 2 \u00B7 1 damaged \u00B7 cut.m4a: it ends early, 0:02 of 0:08 imported \u00B7 1 failed \u00B7 "
              "memo.m4a: memo.m4a has no audio track");
    // Only the first damaged file is named, in the order of import; the second becomes "+1 more".
    damaged.imported.push_back(long1.imported[0]);
    EXPECT_EQ(MediaImportPresentation::finished(damaged).text,
              "Imported 3 \u00B7 2 damaged \u00B7 cut.m4a: it ends early, 0:02 of 0:08 imported (+1 more) \u00B7 1 failed "
              "\u00B7 memo.m4a: memo.m4a has no audio track");
    // Cancelling outranks the counts: the two files already imported aren't mentioned, and there
    // is no fraction to show.
    auto cancelled = resultOf(2, 0, 0);
    cancelled.cancelled = true;
    EXPECT_EQ(MediaImportPresentation::finished(cancelled), (Copy{"Import cancelled", std::nullopt}));

    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    EXPECT_EQ(MediaImportPresentation::progress(converting).text, "Импорт 2 из 5 \u00B7 talk.m4a \u00B7 конвертация");
    EXPECT_EQ(MediaImportPresentation::progress(checking).text, "Импорт 1 из 1 \u00B7 talk.m4a \u00B7 проверка");
    // The failure's own message is shown as it was made, so it stays English within the Russian
    // line.
    EXPECT_EQ(MediaImportPresentation::finished(resultOf(3, 1, 3)).text,
              "Импортировано: 3 \u00B7 уже было: 1 \u00B7 ошибок: 3 \u00B7 memo.m4a: memo.m4a has no audio track (+ещё 2)");
    EXPECT_EQ(MediaImportPresentation::finished(cancelled).text, "Импорт остановлен");
    EXPECT_EQ(MediaImportPresentation::finished(damaged).text,
              "Импортировано: 3 \u00B7 повреждено: 2 \u00B7 cut.m4a: файл обрывается, импортировано 0:02 из 0:08 (+ещё 1) "
              "\u00B7 ошибок: 1 \u00B7 memo.m4a: memo.m4a has no audio track");
}

TEST(MediaImportStatusLine, NotesProgressAndResults) {
    scribwell::MediaImportStatusLine line;
    EXPECT_FALSE(line.visible);
    // Clearing a note when nothing shows must not make the line appear.
    line.show(std::nullopt, false);
    EXPECT_FALSE(line.visible);

    // The second argument says that work is going on: the bar then moves without a value. A note
    // never offers Cancel, as no import is running.
    line.show("From the phone: downloading \u201Cmemo\u201D", true);
    EXPECT_TRUE(line.visible && line.showingNote && line.barVisible && line.barIndeterminate && line.barAnimating);
    EXPECT_FALSE(line.cancelVisible);
    EXPECT_EQ(line.tooltip, line.label);
    line.show("The folder can't be read: x", false);
    EXPECT_FALSE(line.barVisible || line.barAnimating);

    // An import's update takes the line over from the note and brings a bar with a value and the
    // Cancel button.
    line.update({"/x/a.m4a", 1, 2, Stage::normalizing, 0.25, "manual"});
    EXPECT_FALSE(line.showingNote);
    EXPECT_TRUE(line.visible && line.cancelVisible && line.barVisible);
    EXPECT_FALSE(line.barIndeterminate || line.barAnimating);
    EXPECT_EQ(line.barValue, 0.25);
    line.show(std::nullopt, false);
    EXPECT_TRUE(line.visible) << "no note leaves an import showing";
    // Without a fraction the bar goes back to moving without a value.
    line.update({"/x/a.m4a", 1, 2, Stage::checking, std::nullopt, "manual"});
    EXPECT_TRUE(line.barIndeterminate && line.barAnimating);

    auto cancelled = resultOf(1, 0, 0);
    cancelled.cancelled = true;
    line.finish(cancelled);
    EXPECT_EQ(line.label, "Import cancelled");
    EXPECT_FALSE(line.barVisible || line.cancelVisible || line.showingNote);
    // The cancelled finish above hid the bar. This finish sets its value to 1.0 but doesn't bring
    // it back.
    line.finish(resultOf(1, 0, 0));
    EXPECT_EQ(line.label, "Imported 1");
    EXPECT_FALSE(line.barVisible) << "a finished bar stays as visible as it was";
    EXPECT_EQ(line.barValue, 1.0);

    int cancels = 0;
    // Clicked before a handler is set, which must do nothing; only the second click is counted.
    line.cancelClicked();
    line.onCancel = [&] { ++cancels; };
    line.cancelClicked();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(scribwell::MediaImportStatusLine::cancelTitle(), "Cancel");
}

// Files of any kind go to the import; folders never do, however the drag
// names them, and a drag of folders alone is refused without a border.
TEST(MediaDrop, OffersLocalFilesAndSkipsFolders) {
    testsupport::TempDir dir;
    const fs::path a = dir.write("a.m4a", "x"), b = dir.write("notes.txt", "x");
    fs::create_directories(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "shortcut");
    auto url = [](const fs::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); };
    // The closing slash leaves the URL without a file name, a form in which a folder can arrive
    // from a drag.
    const QUrl slashed = QUrl::fromLocalFile(QString::fromStdString((dir / "folder").string() + "/"));
    scribwell::MediaDrop drop;
    std::vector<fs::path> offered;
    int calls = 0;
    drop.onFiles = [&](const std::vector<fs::path>& files) {
        offered = files;
        ++calls;
    };

    const struct {
        const char* what;
        QList<QUrl> urls;
    } refused[] = {
        {"a web link", {QUrl("https://example.com/a.m4a")}},
        {"a folder", {url(dir / "folder")}},
        {"a folder named with its closing slash", {slashed}},
        {"a link to a folder", {url(dir / "shortcut")}},
        {"folders only", {url(dir / "folder"), slashed, url(dir / "shortcut")}},
        {"nothing", {}},
    };
    for (const auto& c : refused) {
        // drop() is tried even though enter() said no, since it has to refuse by itself and not
        // rely on the earlier answer.
        EXPECT_FALSE(drop.enter(c.urls)) << c.what;
        EXPECT_EQ(drop.borderWidth, 0) << c.what;
        EXPECT_FALSE(drop.drop(c.urls)) << c.what;
    }
    EXPECT_EQ(calls, 0);

    // Five URLs of which two are files: the folders between them are skipped and the files keep
    // their order.
    const QList<QUrl> mixed = {url(a), url(dir / "folder"), slashed, url(b), url(dir / "shortcut")};
    EXPECT_TRUE(drop.enter(mixed));
    EXPECT_EQ(drop.borderWidth, 2);
    drop.leave();
    EXPECT_EQ(drop.borderWidth, 0);
    // The border is already gone through leave(), so this drop must work without a fresh enter().
    EXPECT_TRUE(drop.drop(mixed));
    EXPECT_EQ(offered, (std::vector<fs::path>{a, b}));
    EXPECT_EQ(drop.borderWidth, 0);
    // A file that is gone by the time of the drop is still the import's to report.
    EXPECT_TRUE(drop.drop({url(dir / "gone.m4a")}));
    // What is skipped is a path known to be a folder, not every path that isn't a file.
    EXPECT_EQ(offered, (std::vector<fs::path>{dir / "gone.m4a"}));
}

TEST(MediaImportPicker, AsksForAudioAndVideoFiles) {
    auto s = scribwell::MediaImportPicker::settings();
    EXPECT_EQ(s.title, "Import recordings");
    EXPECT_EQ(s.prompt, "Import");
    EXPECT_EQ(s.message, "Choose one or more audio or video files.");
    EXPECT_TRUE(s.filesOnly && s.severalFiles);
    EXPECT_EQ(s.mimeTypeFilters, (std::vector<std::string>{"audio/*", "video/*"}));
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    // Asked for again, because the wording is chosen when settings() is called; s still holds the
    // English texts.
    EXPECT_EQ(scribwell::MediaImportPicker::settings().prompt, "Импортировать");
}

// add() returns true when the caller has to start a run, and false when a run is already there to
// take the items or nothing was added. The run then calls nextBatch() until it gets nothing, and
// ends with endRun(), whose true means that it must go on.
TEST(ImportQueue, OneRunDrainsBatchesUntilStoppedOrClosed) {
    scribwell::ImportQueue<int> queue;
    EXPECT_FALSE(queue.nextBatch());
    EXPECT_FALSE(queue.add({}));
    EXPECT_TRUE(queue.add({1, 2}));
    EXPECT_FALSE(queue.add({3})) << "joins the running run";
    // Both adds come out as one batch, in the order they were added.
    EXPECT_EQ(queue.nextBatch(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(queue.nextBatch());
    queue.add({4});
    // Drops the waiting 4 and marks the run as stopping. The 5 added next is kept, but held back
    // until this run has ended.
    queue.cancel();
    EXPECT_TRUE(queue.waiting.empty());
    EXPECT_TRUE(queue.stopping);
    queue.add({5});
    EXPECT_FALSE(queue.nextBatch()) << "a stopping run takes nothing more";
    // Since 5 is waiting, endRun() clears the stopping mark and leaves the queue running, so the
    // next batch can be taken.
    EXPECT_TRUE(queue.endRun()) << "what came after the cancel starts a new run";
    EXPECT_TRUE(queue.isRunning && !queue.stopping);
    EXPECT_EQ(queue.nextBatch(), (std::vector<int>{5}));
    // With nothing waiting the run is truly over, and the next add() would start another.
    EXPECT_FALSE(queue.endRun());
    EXPECT_FALSE(queue.isRunning);
    queue.add({6});
    // Closing is final: the waiting 6 is dropped, 7 is turned away, and endRun() has nothing to go
    // on with.
    queue.close();
    EXPECT_FALSE(queue.add({7}));
    EXPECT_FALSE(queue.endRun());
    EXPECT_TRUE(queue.waiting.empty());
}
