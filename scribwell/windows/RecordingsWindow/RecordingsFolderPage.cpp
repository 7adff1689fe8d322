/*
 * Shows one place of the library as a table of rows that lead to sub-folders and recordings. Each
 * call of update() replaces the title, the rows and the empty-place text together, and the rows
 * carry closures that build their widgets and report clicks through the page's callbacks. Those
 * closures hold a guarded pointer to the page and look up the open callbacks at click time.
 * folderMenu is different: it has to be set before update(), since rows get a menu only if it
 * exists then.
 */
#include "scribwell/windows/RecordingsWindow/RecordingsFolderPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include "scribwell/core/Sessions/Projects.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/GiveWay.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/RecordingsWindow/DateText.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/ViewKit.h"

namespace scribwell {
namespace {
// Builds a symbol, a name that takes the spare width, and a number at the right if `count` is
// given. The widget has no parent, so whoever calls the row's view has to take it over.
QWidget* folderRow(const QString& symbol, const QString& name, std::optional<int> count) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    row->addWidget(view_kit::symbol(symbol, 18, Brand::sub), 0, Qt::AlignVCenter);
    auto* title = view_kit::cutLabel(name, 13, QFont::Normal, Brand::ink);
    title->setObjectName(QStringLiteral("meeting-words"));
    row->addWidget(title, 1, Qt::AlignVCenter);
    if (count) row->addWidget(view_kit::label(QString::number(*count), 11, QFont::Normal, Brand::faint), 0, Qt::AlignVCenter);
    return content;
}

QWidget* recordingRow(const SessionInventory::Item& item) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    row->addWidget(view_kit::symbol(QStringLiteral("mic"), 18, Brand::sub), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    // A recording without a title is listed under its name.
    auto* title = view_kit::cutLabel(toQString(item.title.value_or(item.name)), 13, QFont::Medium, Brand::ink);
    title->setObjectName(QStringLiteral("meeting-words"));
    text->addWidget(title);
    // Without a duration the label stays with empty text, so the row keeps its two-line structure.
    text->addWidget(view_kit::cutLabel(item.duration ? toQString(RecordingPlayerBar::clock(*item.duration)) : QString(), 11,
                                       QFont::Normal, Brand::sub));
    row->addWidget(view_kit::holder(text), 1, Qt::AlignVCenter);
    QString date;
    // Without a start the date stays empty; an approximate start is marked with "≈ " before the
    // date.
    if (item.started)
        date = toQString((item.startedIsApproximate ? "\u2248 " : "") + DateText::formatter("dMMMHm").string(*item.started));
    auto* when = view_kit::label(date, 12, QFont::Normal, Brand::sub);
    // The fixed policy holds the date at its own width, so a narrow row takes the space from the
    // title, which can be cut.
    when->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(when, 0, Qt::AlignVCenter);
    return content;
}
}  // namespace

QString RecordingsFolderPage::emptyLibraryText() {
    return localised("No recordings yet. The first one appears here after a meeting.",
                     "Записей пока нет. Первая появится здесь после встречи.");
}

QString RecordingsFolderPage::emptyPlaceText() {
    return localised("Nothing here yet. Move a recording here from its page.",
                     "Здесь пока пусто. Перенесите сюда запись с её страницы.");
}

RecordingsFolderPage::RecordingsFolderPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("library.page"));
    title_ = view_kit::cutLabel(QString(), 22, QFont::DemiBold, Brand::ink);
    title_->setObjectName(QStringLiteral("meeting-words"));
    list_ = new RecordingsListView(QStringLiteral("library.list"));
    // This text is a starting value; update() picks between it and the empty-library text.
    empty_ = view_kit::label(emptyPlaceText(), 12, QFont::Normal, Brand::faint);
    empty_->setObjectName(QStringLiteral("library.empty"));
    empty_->setWordWrap(true);

    import_ = new VeskButton(localised("Import", "Импорт"), VeskButton::Kind::secondary, VeskButton::Size::regular);
    import_->setSymbol(QStringLiteral("square.and.arrow.down"));
    import_->setObjectName(QStringLiteral("library.import"));
    newFolder_ = new VeskButton(localised("New folder", "Новая папка"), VeskButton::Kind::primary, VeskButton::Size::regular);
    newFolder_->setSymbol(QStringLiteral("plus"));
    newFolder_->setObjectName(QStringLiteral("library.new-folder"));
    connect(import_, &QAbstractButton::clicked, this, &RecordingsFolderPage::importClicked);
    connect(newFolder_, &QAbstractButton::clicked, this, &RecordingsFolderPage::newFolderClicked);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(title_, 1);
    header->addWidget(import_);
    header->addWidget(newFolder_);
    auto* headerHolder = view_kit::holder(header);
    // Set after holder() has been given the layout, so these are the last margins applied to it.
    header->setContentsMargins(6, 0, 6, 0);
    // Narrow, Import and then New folder show their pictures alone, so that
    // the place's name reads whole.
    new GiveWay(headerHolder, {GiveWay::pictureOnly(import_), GiveWay::pictureOnly(newFolder_)});

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 4, 16, 0);
    stack->setSpacing(10);
    stack->addWidget(headerHolder);
    stack->addWidget(empty_);
    stack->addWidget(list_, 1);
}

// Rows are added in a fixed order: recordings without a folder, then sub-folders, then recordings,
// with the last two in the caller's order. No sorting or removal of duplicates happens here.
void RecordingsFolderPage::update(const QString& title, const std::vector<std::string>& subfolders,
                                  std::optional<int> unfiled, const std::vector<Item>& recordings) {
    title_->setText(title);
    std::vector<RowTable::Row> rows;
    QPointer<RecordingsFolderPage> self(this);
    // A wholly empty library gets no "No folder" row, which leaves `rows` empty for the message
    // below. With `unfiled` 0 and one sub-folder the row does appear and shows 0; without
    // `unfiled`, as for a single folder, it is left out.
    if ((unfiled && *unfiled != 0) || !subfolders.empty() || !recordings.empty()) {
        if (unfiled) {
            RowTable::Row row;
            // The closure outlives this call, so it captures a plain copy of the number and not
            // the caller's optional.
            int count = *unfiled;
            row.view = [count] { return folderRow(QStringLiteral("tray"), localised("No folder", "Без папки"), count); };
            row.height = folderRowHeight;
            row.open = [self] {
                if (self && self->onOpenFolder) self->onOpenFolder(RecordingFilter::Scope::unfiled());
            };
            rows.push_back(std::move(row));
        }
    }
    for (const auto& path : subfolders) {
        RowTable::Row row;
        // The row shows just the last part of the path, while its menu and its click pass on the
        // full path.
        QString name = toQString(Projects::leaf(path));
        row.view = [name] { return folderRow(QStringLiteral("folder"), name, std::nullopt); };
        row.height = folderRowHeight;
        // Tested twice: here to decide whether the row has a menu at all, and again when the menu
        // is asked for, because the page may be gone or the callback cleared by then.
        if (folderMenu)
            row.menu = [self, path]() -> std::shared_ptr<QMenu> {
                return self && self->folderMenu ? self->folderMenu(path) : nullptr;
            };
        row.open = [self, path] {
            if (self && self->onOpenFolder) self->onOpenFolder(RecordingFilter::Scope::project(path));
        };
        rows.push_back(std::move(row));
    }
    for (const auto& item : recordings) {
        RowTable::Row row;
        // The item is captured by value, here and in `open`, so the row does not depend on the
        // caller's vector after update() returns.
        row.view = [item] { return recordingRow(item); };
        row.height = recordingRowHeight;
        row.open = [self, item] {
            if (self && self->onOpen) self->onOpen(item);
        };
        rows.push_back(std::move(row));
    }
    // The whole library is recognised by `unfiled` having a value. An empty folder passes none and
    // so gets the advice to move a recording there, not the text about a first recording.
    bool libraryEmpty = unfiled && *unfiled == 0 && subfolders.empty() && recordings.empty();
    empty_->setText(libraryEmpty ? emptyLibraryText() : emptyPlaceText());
    // Has to be read before the rows are moved into the list in the next step.
    empty_->setVisible(rows.empty());
    list_->setRows(std::move(rows));
}

void RecordingsFolderPage::importClicked() {
    // An unset callback makes the button do nothing; the same holds for the New folder button.
    if (onImport) onImport();
}

void RecordingsFolderPage::newFolderClicked() {
    if (onNewFolder) onNewFolder();
}

}  // namespace scribwell
