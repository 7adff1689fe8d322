/*
 * Lets the user add, change and delete pairs of a recognised text and the text to put in its
 * place. The form checks a typed pair and hands it to the editor through onAdd; the table passes
 * cell edits to edit() and button clicks to remove(). These all change the dictionary through
 * write(), which shows a failure under the table. entries_ is the editor's copy of the list, and
 * its indexes are the table's row numbers. Two flags stop echoes: filling_ while code sets cells,
 * saving_ while the editor itself writes.
 */
#include "scribwell/windows/DictationViews/DictationDictionaryEditor.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "scribwell/core/Dictation/DictationReplacer.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"

namespace scribwell {

namespace {
std::string trimmed(const QString& s) { return trimmedText(s.toStdString()); }

// The rule for a pair, shared by the form and the table. The heard side must fold to at least one
// word, so a text that is not empty can still be refused; the written side only has to be
// non-empty.
bool usable(const DictationReplacement& r) {
    return !r.written.empty() && !DictationReplacer::foldedWords(r.heard).empty();
}

// The values are the table's column indexes, so their order must match the header labels set in
// build().
enum Column { heardColumn, writtenColumn, removeColumn };
}  // namespace

// ----- the form ----------------------------------------------------------------------

DictationDictionaryForm::DictationDictionaryForm(int fieldWidth, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dictation.dictionary.form"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    heard_ = new VeskField;
    heard_->setObjectName(QStringLiteral("dictation.dictionary.heard"));
    heard_->setPlaceholderText(localisedQString("Recognised as", "Как распознаёт"));
    heard_->setFixedWidth(fieldWidth);
    auto* arrow = new QLabel(QStringLiteral("→"));
    BrandAppearance::tintText(arrow, Tone(Brand::sub));
    written_ = new VeskField;
    written_->setObjectName(QStringLiteral("dictation.dictionary.written"));
    written_->setPlaceholderText(localisedQString("Should be", "Как писать"));
    written_->setFixedWidth(fieldWidth);
    add_ = new VeskButton(localisedQString("Add", "Добавить"), VeskButton::Kind::secondary, VeskButton::Size::small);
    add_->setObjectName(QStringLiteral("dictation.dictionary.add"));
    // Both fields start empty, which is no usable pair; typing re-evaluates this.
    add_->setEnabled(false);
    row->addWidget(heard_);
    row->addWidget(arrow);
    row->addWidget(written_);
    row->addWidget(add_);
    row->addStretch(1);
    // Either field can complete or spoil the pair, so both run the same check over the two
    // together.
    auto typed = [this] { add_->setEnabled(entry().has_value()); };
    connect(heard_, &QLineEdit::textChanged, this, typed);
    connect(written_, &QLineEdit::textChanged, this, typed);
    // Return in the written field adds; leaving it does not.
    connect(written_, &QLineEdit::returnPressed, this, [this] { addClicked(); });
    connect(add_, &QAbstractButton::clicked, this, [this] { addClicked(); });
}

// Both texts are trimmed before the check, so " слак " and "Slack " give the pair слак, Slack,
// while a written field holding just spaces gives nullopt.
std::optional<DictationReplacement> DictationDictionaryForm::entry() const {
    DictationReplacement r{trimmed(heard_->text()), trimmed(written_->text())};
    if (!usable(r)) return std::nullopt;
    return r;
}

// Return reaches this even while the button is disabled, so the pair is checked again here. The
// pair is copied out before the fields are cleared.
void DictationDictionaryForm::addClicked() {
    auto e = entry();
    if (!e) return;
    if (onAdd) onAdd(*e);
    heard_->clear();
    written_->clear();
    add_->setEnabled(entry().has_value());
    // Puts the cursor back in the first field, ready for the next pair.
    heard_->setFocus(Qt::OtherFocusReason);
}

// ----- the editor --------------------------------------------------------------------

DictationDictionaryEditor::DictationDictionaryEditor(DictationDictionary dictionary)
    : dictionary_(std::move(dictionary)) {
    // The callback captures this, so the returned handle is kept for the destructor to unregister.
    observer_ = NotificationCenter::defaultCenter().addObserver(DictationDictionary::changed, [this] {
        // The editor's own writes are already on screen.
        if (!saving_ && view_) readList();
    });
}

DictationDictionaryEditor::~DictationDictionaryEditor() {
    // Unregisters first, so that no change notice can reach an editor that is being torn down.
    NotificationCenter::defaultCenter().removeObserver(observer_);
    // The view's handlers capture this, so the widgets must not outlive the editor.
    delete view_.data();
}

// The widgets are made on the first call; later calls return the same view while it exists.
QWidget* DictationDictionaryEditor::view() {
    if (!view_) build();
    return view_;
}

void DictationDictionaryEditor::build() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dictation.dictionary"));
    view_ = page;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    form_ = new DictationDictionaryForm(200);
    form_->onAdd = [this](const DictationReplacement& entry) {
        // write() keeps a std::exception from leaving, so readList() runs after a failed add too
        // and the table shows what the dictionary really holds.
        write([&] { dictionary_.add(entry); });
        readList();
    };
    stack->addWidget(form_, 0, Qt::AlignLeft);

    auto* box = new QWidget;
    box->setFixedSize(560, 170);
    table_ = new QTableWidget(0, 3, box);
    table_->setObjectName(QStringLiteral("dictation.dictionary.table"));
    table_->setGeometry(0, 0, 560, 170);
    table_->setHorizontalHeaderLabels({localisedQString("Recognised as", "Как распознаёт"), localisedQString("Should be", "Как писать"), QString()});
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(24);
    table_->horizontalHeader()->setSectionResizeMode(removeColumn, QHeaderView::Fixed);
    table_->setColumnWidth(heardColumn, 250);
    table_->setColumnWidth(writtenColumn, 250);
    // The columns take 250 + 250 + 28 = 528 of the 560 pixels. The remaining 32 leave room for the
    // scroll bar, and the last section stretches over what is free.
    table_->setColumnWidth(removeColumn, 28);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::ClickFocus);
    table_->setShowGrid(false);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    // itemChanged fires for changes made by code as well as by the user, hence the filling_ test.
    QObject::connect(table_, &QTableWidget::itemChanged, page, [this](QTableWidgetItem* item) {
        if (filling_ || !item) return;
        const int row = item->row();
        if (row < 0 || row >= int(entries_.size())) return;
        // Starts from the stored pair and replaces just the edited side: typing " Slack " in the
        // second column of слак, Slak gives слак, Slack.
        DictationReplacement next = entries_[size_t(row)];
        (item->column() == heardColumn ? next.heard : next.written) = trimmed(item->text());
        edit(row, next);
    });
    empty_ = new QLabel(localisedQString("Nothing here yet. For example: слак → Slack", "Пока пусто. Например: слак → Slack"), box);
    empty_->setObjectName(QStringLiteral("dictation.dictionary.empty"));
    BrandAppearance::tintText(empty_, Tone(Brand::sub));
    empty_->adjustSize();
    // Centred across the box and 10 pixels below its middle (85 is half of 170). A label 300 wide
    // and 16 high lands at 130, 87. It is the table's sibling, created later, so it lies on top.
    empty_->move((560 - empty_->width()) / 2, 85 + 10 - empty_->height() / 2);
    stack->addWidget(box, 0, Qt::AlignLeft);

    problem_ = new QLabel;
    problem_->setObjectName(QStringLiteral("dictation.dictionary.problem"));
    problem_->setFont(SetupLayout::statusFont());
    problem_->setWordWrap(true);
    problem_->setFixedWidth(560);
    BrandAppearance::tintText(problem_, Tone(Brand::warning));
    problem_->hide();
    stack->addWidget(problem_);
    // Must come last, because filling the table uses both table_ and empty_.
    readList();
}

void DictationDictionaryEditor::readList() {
    entries_ = dictionary_.entries();
    fillTable();
}

void DictationDictionaryEditor::fillTable() {
    if (!table_) return;
    // Setting items emits itemChanged; without the flag, each new cell would be taken for a user's
    // edit.
    filling_ = true;
    table_->setRowCount(int(entries_.size()));
    for (int row = 0; row < int(entries_.size()); ++row) {
        const auto& e = entries_[size_t(row)];
        auto* heard = new QTableWidgetItem(QString::fromStdString(e.heard));
        auto* written = new QTableWidgetItem(QString::fromStdString(e.written));
        heard->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
        written->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
        table_->setItem(row, heardColumn, heard);
        table_->setItem(row, writtenColumn, written);
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("dictation.dictionary.remove"));
        remove->setAutoRaise(true);
        remove->setIcon(QIcon(QPixmap::fromImage(
            Symbols::tinted(Symbols::image(QStringLiteral("xmark"), 10, table_->devicePixelRatioF()),
                            Brand::sub.on(table_)))));
        remove->setToolTip(localisedQString("Remove", "Удалить"));
        remove->setAccessibleDescription(localisedQString("Remove", "Удалить"));
        // The button carries its row number. Every fill makes new buttons, so after a removal the
        // numbers match the positions in entries_ again.
        remove->setProperty("row", row);
        QObject::connect(remove, &QToolButton::clicked, table_, [this, remove] { this->remove(remove->property("row").toInt()); });
        table_->setCellWidget(row, removeColumn, remove);
    }
    filling_ = false;
    empty_->setVisible(entries_.empty());
}

// Takes a whole pair, already trimmed by the caller. An unusable pair is undone in the cells, an
// unchanged one is not saved, and any other goes to entries_, the cells and then the dictionary.
void DictationDictionaryEditor::edit(int row, const DictationReplacement& next) {
    if (row < 0 || row >= int(entries_.size())) return;
    if (!usable(next)) {
        // Put the stored texts back in place of what was typed.
        filling_ = true;
        table_->item(row, heardColumn)->setText(QString::fromStdString(entries_[size_t(row)].heard));
        table_->item(row, writtenColumn)->setText(QString::fromStdString(entries_[size_t(row)].written));
        filling_ = false;
        return;
    }
    if (next == entries_[size_t(row)]) return;
    entries_[size_t(row)] = next;
    filling_ = true;  // the cells show the trimmed texts
    table_->item(row, heardColumn)->setText(QString::fromStdString(next.heard));
    table_->item(row, writtenColumn)->setText(QString::fromStdString(next.written));
    filling_ = false;
    write([&] { dictionary_.save(entries_); });
}

void DictationDictionaryEditor::remove(int row) {
    if (row < 0 || row >= int(entries_.size())) return;
    // Works on a copy, so entries_ stays in step with the visible rows until readList() replaces
    // both. Removing row 1 of three saves the old rows 0 and 2, which then show as 0 and 1.
    auto list = entries_;
    list.erase(list.begin() + row);
    write([&] { dictionary_.save(list); });
    // A failed removal brings the row back from the file.
    readList();
}

// Runs one change to the dictionary. While step runs, saving_ makes the observer ignore change
// notices. A std::exception becomes the message under the table and goes no further, so callers
// continue normally; the next successful write hides the message.
void DictationDictionaryEditor::write(const std::function<void()>& step) {
    saving_ = true;
    try {
        step();
        if (problem_) problem_->hide();
    } catch (const std::exception& e) {
        if (problem_) {
            problem_->setText(localisedQString("Could not save the dictionary: ", "Не удалось сохранить словарь: ") +
                              QString::fromUtf8(e.what()));
            problem_->show();
        }
    }
    saving_ = false;
}

}  // namespace scribwell
