/*
 * Builds the settings window with its three pages and keeps its controls in step with the
 * configuration file. Advanced rows are generated from the schema: an edit goes through commit()
 * into the file, and refresh() reads the file back into the controls, as it also does when a
 * change notice arrives. The file is therefore what counts, and the widgets are copies of it.
 * Signal handlers reach rows and models by their index in rows_ and shownModels_, so those lists
 * must stay in step with the widgets. The phone inbox check alone runs on another thread and posts
 * its sentence back.
 */
#include "scribwell/windows/Settings/SettingsWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <map>

#include "platform/desktop/DesktopOpener.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/ConfigWatch/ConfigWatch.h"
#include "scribwell/core/Import/LivePhoneInboxFiles.h"
#include "scribwell/core/Import/PhoneInbox.h"
#include "scribwell/core/Parakeet/ParakeetEngine.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/DesktopOpening.h"
#include "scribwell/windows/Controls/DialogTitle.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/PresentWindow.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/Controls/VeskSwitch.h"
#include "scribwell/windows/Controls/WindowPlacement.h"
#include "scribwell/windows/DictationViews/DictationSettingsPane.h"
#include "scribwell/windows/Settings/AdvancedRows.h"
#include "scribwell/windows/Settings/Background.h"
#include "scribwell/windows/Settings/SetupFormViews.h"
#include "scribwell/windows/Settings/SetupTexts.h"

namespace scribwell {
namespace fs = std::filesystem;
using Tag = SettingsSchema::Kind::Tag;

namespace {
// Starts hidden and without text, so an empty line takes no room in the footer until there is
// something to say. The layout it is added to gives it a parent.
QLabel* notice(const char* id, const BrandColour& colour) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(id));
    label->setFont(Fonts::system(11));
    BrandAppearance::tintText(label, Tone(colour));
    label->setWordWrap(true);
    label->hide();
    return label;
}

VeskButton* smallButton(const QString& title, const char* id) {
    auto* b = new VeskButton(title, VeskButton::Kind::secondary, VeskButton::Size::small);
    b->setObjectName(QString::fromLatin1(id));
    b->setFont(Fonts::system(12, QFont::Medium));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// A wrapping label at a fixed width that keeps the height its lines need
// (layouts here size labels by their hint, which under-counts the lines).
QLabel* wrapped(QLabel* label, int width) {
    label->setWordWrap(true);
    label->setFixedWidth(width);
    // The height is measured once, with the text and font the label has now. Set both before
    // calling wrapped(), or a larger font or longer text set later keeps a minimum meant for fewer
    // lines.
    label->setMinimumHeight(label->heightForWidth(width));
    return label;
}

// Commits a multi-line field when it loses the focus.
class FocusOut : public QObject {
public:
    FocusOut(QObject* parent, std::function<void()> then) : QObject(parent), then_(std::move(then)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) then_();
        // The event is passed on, so the field still does its own work on losing the focus, such
        // as hiding the cursor.
        return false;
    }

private:
    std::function<void()> then_;
};
}  // namespace

// One generated row of the Advanced page. The widgets belong to Qt's parent tree and are merely
// pointed at here; which class the control has follows from the entry's kind, and fillRows() and
// commit() find it again with qobject_cast.
struct SettingsWindow::Row {
    SettingsSchema::Entry entry;
    QWidget* control = nullptr;
    // Shown while the switch the setting works under is off.
    QLabel* offNote = nullptr;
};

SettingsWindow::SettingsWindow(std::optional<SetupServices> services, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settings.window"));
    setWindowTitle(localisedQString("Vesk settings", "Настройки Vesky"));
    resize(700, 760);
    setMinimumSize(640, 460);
    setup_ = std::make_unique<SetupForm>(SetupForm::Layout::settings, std::move(services));

    pageSwitch_ = new VeskSegments;
    pageSwitch_->setObjectName(QStringLiteral("settings.page"));
    // These labels stand in the order in which the pages are added to the stack below: 0 Setup, 1
    // Advanced, 2 Dictation. The index passes between the two unchanged, so a page added to one
    // has to be added to the other at the same place.
    pageSwitch_->setLabels({localisedQString("Setup", "Настройка"), localisedQString("Advanced", "Дополнительно"), localisedQString("Dictation", "Диктовка")});
    pageSwitch_->setSelectedSegment(0);
    connect(pageSwitch_, &VeskSegments::segmentChosen, this, [this](int index) { choosePage(index); });

    // Setup page.
    auto* setupPage = new QWidget;
    setupPage->setObjectName(QStringLiteral("Setup"));
    auto* sl = new QVBoxLayout(setupPage);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(0);
    auto* setupScroll = SetupLayout::scroller(setup_->view());
    setupScroll->setObjectName(QStringLiteral("settings.setup.scroll"));
    sl->addWidget(setupScroll, 1);
    sl->addWidget(new Hairline);
    outstanding_ = new QLabel;
    outstanding_->setObjectName(QStringLiteral("settings.outstanding"));
    outstanding_->setFont(Fonts::system(12));
    BrandAppearance::tintText(outstanding_, Tone(Brand::sub));
    auto* ol = new QHBoxLayout;
    ol->setContentsMargins(24, 12, 24, 12);
    ol->addWidget(outstanding_);
    sl->addLayout(ol);

    // Building this page creates the rows, the models box and the total label that refresh()
    // fills, so it has to happen before the first refresh at the end of the constructor.
    auto* advanced = SetupLayout::scroller(advancedForm());
    advanced->setObjectName(QStringLiteral("Advanced"));
    auto* dictation = SetupLayout::scroller(dictationPage());
    dictation->setObjectName(QStringLiteral("Dictation"));
    pages_ = new QStackedWidget;
    pages_->addWidget(setupPage);
    pages_->addWidget(advanced);
    pages_->addWidget(dictation);
    // Keeps the switch right when the page is changed by something other than a click on it.
    connect(pages_, &QStackedWidget::currentChanged, this, [this](int index) { pageSwitch_->setSelectedSegment(index); });

    configProblems_ = notice("settings.problems", Brand::warning);
    restartNotice_ = notice("settings.restart", Brand::sub);
    strayKeys_ = notice("settings.stray", Brand::warning);
    auto* path = new QLabel(toQString(Config::path().string()));
    path->setObjectName(QStringLiteral("settings.config-path"));
    path->setFont(Fonts::system(11));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    BrandAppearance::tintText(path, Tone(Brand::faint));
    // With the horizontal hint ignored, a long path is clipped inside the row and can't force the
    // window to grow wider.
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* reveal = smallButton(localisedQString("Reveal config", "Показать файл"), "settings.reveal");
    connect(reveal, &QAbstractButton::clicked, this, [this] { revealConfig(); });
    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(10);
    pathRow->addWidget(path, 1);
    pathRow->addWidget(reveal);
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(20, 12, 20, 14);
    footer->setSpacing(6);
    footer->addWidget(configProblems_);
    footer->addWidget(restartNotice_);
    footer->addWidget(strayKeys_);
    footer->addLayout(pathRow);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 12, 0, 0);
    root->setSpacing(8);
    root->addWidget(pageSwitch_, 0, Qt::AlignHCenter);
    root->addWidget(pages_, 1);
    root->addWidget(new Hairline);
    root->addLayout(footer);

    QPointer<SettingsWindow> self(this);
    // The handler holds a guarded pointer, which turns null when the window is destroyed, so a
    // notice that arrives after that does nothing.
    configWatch_ = std::make_shared<ConfigWatch::Token>(ConfigWatch::observe([self] {
        if (self) self->refresh();
    }));
    setup_->onStateChange = [self] {
        if (self) self->writeOutstanding();
    };
    // The footer of this window has its own line for problems in the file, visible from all three
    // pages, so the form is told not to show them too.
    setup_->showsConfigProblems = false;
    setup_->refresh();
    // Written once by hand, so that the line has its text even if the refresh above reported no
    // change of state.
    writeOutstanding();

    // Its frame is kept with the other windows' frames.
    QSettings settings = WindowPlacement::settings();
    // Where it was, as far as that fits the screen it opens on now.
    if (restoreGeometry(settings.value(QStringLiteral("scribwell.settings")).toByteArray())) {
        WindowPlacement::keepOnScreen(this);
        WindowPlacement::watch(this);
    } else {
        // Reached when no frame is stored, as on the first opening, or when Qt can't read the
        // stored bytes: the window then goes to the centre.
        WindowPlacement::centre(this);
    }
    refresh();
}

SettingsWindow::~SettingsWindow() {
    // Members are destroyed before the QObject base, and until then the guarded pointer in this
    // callback still finds a window. Cut off here, the form can't call into a half-destroyed
    // window while it goes.
    setup_->onStateChange = nullptr;
    WindowPlacement::settings().setValue(QStringLiteral("scribwell.settings"), saveGeometry());
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    // Reopens where the user left it.
    WindowPlacement::settings().setValue(QStringLiteral("scribwell.settings"), saveGeometry());
    QWidget::hideEvent(event);
}

void SettingsWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Brand::surface.on(this));
}

// Brings the window up with fresh contents, whether it was hidden or already open. The recording
// state is handed to the form before reload(), so that the form is rebuilt with the current one.
void SettingsWindow::present() {
    // Has to be read before presentWindow(), after which the window counts as visible in either
    // case.
    const bool wasVisible = isVisible();
    setup_->isRecording = isRecording;
    setup_->reload();
    refresh();
    presentWindow(this);
    // A fresh opening starts at the top of the Setup page's scroll area with no field focused. A
    // window that was already open keeps its place and the field the user is typing in.
    if (!wasVisible) {
        if (auto* focused = focusWidget()) focused->clearFocus();
        if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("settings.setup.scroll")))
            scroll->verticalScrollBar()->setValue(0);
    }
}

// With three pages, -1 or 3 is ignored and the page stays. The segment is set here as well as
// through currentChanged, because the stack sends no signal when the page asked for is already the
// current one.
void SettingsWindow::choosePage(int index) {
    if (index < 0 || index >= pages_->count()) return;
    pages_->setCurrentIndex(index);
    pageSwitch_->setSelectedSegment(index);
}

int SettingsWindow::page() const { return pages_->currentIndex(); }

void SettingsWindow::writeOutstanding() {
    outstanding_->setText(toQString(SetupProgress::sentence(setup_->progress().outstanding())));
}

namespace {
// A warning alert: its message in bold over the text, and in the frame,
// which is as wide as the message needs.
void setUpWarning(QMessageBox& box, const QString& message, const QString& text) {
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(message);
    box.setText(message);
    box.setInformativeText(text);
}

void warn(QWidget* parent, const QString& message, const QString& text) {
    QMessageBox box(parent);
    setUpWarning(box, message, text);
    box.addButton(localisedQString("OK", "Понятно"), QMessageBox::AcceptRole);
    DialogTitle::fit(&box);
    box.exec();
}
}  // namespace

// Makes a callback that can be kept by an opener that answers late: if the window has gone by
// then, the failure is dropped. Whether `tell` replaces the dialog is looked up when the failure
// arrives, not when the callback is made.
std::function<void(const std::string&)> SettingsWindow::tellingFailure(const QString& title) {
    QPointer<SettingsWindow> self(this);
    return [self, title](const std::string& why) {
        if (!self) return;
        if (self->tell)
            self->tell(title, toQString(why));
        else
            warn(self, title, toQString(why));
    };
}

void SettingsWindow::revealConfig() {
    // The file manager shows the file selected in its folder; before the
    // first setting is saved there is no file, and its folder opens instead.
    // With nothing on this desktop to show it, the window says so.
    const fs::path file = Config::path();
    auto failed = tellingFailure(localisedQString("Couldn't show the settings file", "Не удалось показать файл настроек"));
    std::error_code error;
    // The overload with an error code doesn't throw: a file that can't be examined gives false and
    // takes the same path as a missing one, to the folder.
    if (fs::is_regular_file(file, error)) {
        platform::DesktopOpener::revealItem(
            file, DesktopOpening::telling(file.parent_path().string(), DesktopOpening::What::folder, std::move(failed)));
        // `failed` has been moved into the call above, so the second way of opening must not be
        // reached as well.
        return;
    }
    setup_->services.open(file.parent_path().string(), std::move(failed));
}

// Brings everything outside the Setup form in line with the file. It runs after an edit here, at
// change notices and whenever the window is presented, so its steps have to bear repetition and
// must not disturb a field being typed in.
void SettingsWindow::refresh() {
    refreshPhoneInbox();
    fillRows();
    const auto file = Config::file();
    // A file that can't be parsed is treated as empty here, so it yields no stray keys; what is
    // wrong with it is told by the problems line further down.
    const auto reading = file.kind == Config::File::Kind::parsed ? file.object : nlohmann::json::object();
    auto stray = SettingsSchema::strayKeys(reading);
    // Sorted, so that the sentence reads the same from one refresh to the next whatever order the
    // keys come in.
    std::sort(stray.begin(), stray.end());
    strayKeys_->setText(stray.empty() ? QString() : toQString(SettingsSchema::strayKeysNote(stray)));
    strayKeys_->setVisible(!stray.empty());
    QStringList problems;
    for (const auto& p : Config::problems(file)) problems << toQString(p.explanation());
    configProblems_->setText(problems.join('\n'));
    configProblems_->setVisible(!problems.isEmpty());
    refreshModels();
}

// ----- Advanced page ----------------------------------------------------------

QWidget* SettingsWindow::makeRow(const SettingsSchema::Entry& entry) {
    // The place this row is about to take in rows_. The handlers below capture it in place of a
    // pointer, so rows_ must not be reordered or shortened while the controls live.
    const size_t index = rows_.size();
    auto row = std::make_unique<Row>();
    row->entry = entry;
    const QString id = toQString(entry.key());
    QWidget* control = nullptr;
    switch (entry.kind.tag) {
        case Tag::choice: {
            auto* popUp = new VeskPopUp;
            for (const auto& option : entry.kind.options) popUp->addItem(toQString(option));
            popUp->setFixedWidth(260);
            // QComboBox sends activated when the user picks an item and not when code sets the
            // index, so fillRows() can set the pop-up without triggering a write.
            connect(popUp, QOverload<int>::of(&QComboBox::activated), this, [this, index] { commit(index); });
            control = popUp;
            break;
        }
        case Tag::toggle: {
            auto* toggle = new VeskSwitch;
            connect(toggle, &QAbstractButton::clicked, this, [this, index] { commit(index); });
            control = toggle;
            break;
        }
        case Tag::number:
        case Tag::text:
        case Tag::list: {
            auto* field = new VeskField;
            field->setPlaceholderText(toQString(AdvancedRows::placeholder(entry)));
            field->setFixedWidth(entry.kind.tag == Tag::number ? 110 : 260);
            // Sent on Return and when the focus leaves, so a half-typed value isn't committed at
            // each key.
            connect(field, &QLineEdit::editingFinished, this, [this, index] { commit(index); });
            control = field;
            break;
        }
        case Tag::multilineText: {
            auto* field = new QPlainTextEdit;
            field->setFixedSize(260, 210);
            field->setFont(SetupLayout::detailFont());
            // A plain text edit has no editingFinished signal, so losing the focus stands in for
            // it. The filter is a child of the field and goes with it.
            field->installEventFilter(new FocusOut(field, [this, index] { commit(index); }));
            control = field;
            break;
        }
    }
    control->setObjectName(id);
    // The visible label is a separate widget, so the control carries the same text itself for
    // screen readers.
    control->setAccessibleName(toQString(entry.label));
    row->control = control;
    rows_.push_back(std::move(row));

    auto* label = wrapped(new QLabel(toQString(entry.label)), 260);
    auto* line = new QWidget;
    auto* ll = new QHBoxLayout(line);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(10);
    const auto align = entry.kind.tag == Tag::multilineText ? Qt::AlignTop : Qt::AlignVCenter;
    ll->addWidget(label, 0, align);
    ll->addWidget(control, 0, align);
    ll->addStretch(1);
    std::string helpText = entry.help;
    if (entry.needsRestart) helpText += localised(" Takes effect at the next launch.", " Применится при следующем запуске.");
    auto* help = new QLabel(toQString(helpText));
    help->setFont(Fonts::system(11));
    BrandAppearance::tintText(help, Tone(Brand::sub));
    wrapped(help, 460);
    auto* box = new QWidget;
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(2);
    bl->addWidget(line);
    bl->addWidget(help);
    // Only a setting that works under a switch gets this note. It starts hidden and fillRows()
    // shows it; back() is the right row because this one was added to rows_ a few steps above.
    if (AdvancedRows::worksOnlyWith(entry.key())) {
        auto* note = new QLabel(toQString(AdvancedRows::offNote(entry.key())));
        note->setObjectName(id + QStringLiteral(".off"));
        note->setFont(Fonts::system(11));
        BrandAppearance::tintText(note, Tone(Brand::warning));
        wrapped(note, 460);
        note->hide();
        bl->addWidget(note);
        rows_.back()->offNote = note;
    }
    // This one row gets an extra line for the state of the phone's folder. If the schema had no
    // such entry, phoneInboxLine_ would stay null, which refreshPhoneInbox() checks first.
    if (entry.key() == "phone_inbox.enabled") {
        phoneInboxLine_ = new QWidget;
        phoneInboxLine_->setObjectName(QStringLiteral("phone_inbox.line"));
        auto* pl = new QHBoxLayout(phoneInboxLine_);
        pl->setContentsMargins(0, 0, 0, 0);
        pl->setSpacing(10);
        phoneInboxState_ = new QLabel;
        phoneInboxState_->setObjectName(QStringLiteral("phone_inbox.state"));
        phoneInboxState_->setFont(Fonts::system(11));
        phoneInboxState_->setWordWrap(true);
        BrandAppearance::tintText(phoneInboxState_, Tone(Brand::sub));
        auto* reveal = smallButton(localisedQString("Show in Files", "Показать в файлах"), "phone_inbox.reveal");
        connect(reveal, &QAbstractButton::clicked, this,
                [this] {
                    setup_->services.open(Config::phoneInbox().folder.string(),
                                          tellingFailure(localisedQString("Couldn't show the folder", "Не удалось показать папку")));
                });
        pl->addWidget(phoneInboxState_, 1);
        pl->addWidget(reveal);
        phoneInboxLine_->hide();
        bl->addWidget(phoneInboxLine_);
    }
    return box;
}

QWidget* SettingsWindow::advancedForm() {
    auto* page = new FlippedStackView;
    page->setObjectName(QStringLiteral("settings.advanced"));
    page->stack()->setContentsMargins(24, 12, 24, 18);
    page->stack()->setSpacing(12);
    bool first = true;
    // Adds extra space above a heading except the very first. `first` is shared by the schema's
    // sections and the models heading that follows them, so the latter is set apart as well.
    auto title = [&](const QString& text) {
        if (!first) page->stack()->addSpacing(12);
        first = false;
        auto* label = new QLabel(text);
        label->setFont(SetupLayout::sectionFont());
        BrandAppearance::tintText(label, Tone(Brand::sub));
        page->addView(label);
    };
    for (const auto& section : SettingsSchema::advancedSections()) {
        title(toQString(section.title));
        for (const auto& entry : section.entries) page->addView(makeRow(entry));
    }
    title(localisedQString("Models on disk", "Модели на диске"));
    modelsTotal_ = new QLabel;
    modelsTotal_->setObjectName(QStringLiteral("models.total"));
    modelsTotal_->setFont(Fonts::system(11));
    BrandAppearance::tintText(modelsTotal_, Tone(Brand::sub));
    page->addView(modelsTotal_);
    auto* models = new QWidget;
    models->setObjectName(QStringLiteral("models"));
    // Left empty here: refreshModels() fills this layout and empties it again each time.
    modelsBox_ = new QVBoxLayout(models);
    modelsBox_->setContentsMargins(0, 0, 0, 0);
    modelsBox_->setSpacing(10);
    page->addView(models);
    return page;
}

QWidget* SettingsWindow::dictationPage() {
    dictationPane_ = std::make_unique<DictationSettingsPane>();
    // The member is looked up when the pane asks, so the window's owner can set onShowHistory
    // after the window is built.
    dictationPane_->onShowHistory = [this] {
        if (onShowHistory) onShowHistory();
    };
    return dictationPane_->view();
}

void SettingsWindow::attachDictation(DictationController* controller) { dictationPane_->setController(controller); }

// Copies the stored values into the generated controls. All rows are filled from a single reading,
// so a row and the switch it works under can't come from two states of the file.
void SettingsWindow::fillRows() {
    const Config::Object reading = Config::load();
    // The switches other rows work under, read once when one is needed.
    std::optional<std::map<std::string, bool>> switches;
    for (auto& row : rows_) {
        const auto stored = Config::value(row->entry.path, reading);
        auto shown = AdvancedRows::shown(row->entry, stored);
        // A trigger of a switched-off feature shows what is in force: off.
        if (auto parent = AdvancedRows::worksOnlyWith(row->entry.key())) {
            if (!switches) {
                // The switch may live on the Setup page: it is read from the schema.
                switches.emplace();
                for (const auto& section : SettingsSchema::sections())
                    for (const auto& entry : section.entries)
                        if (entry.kind.tag == Tag::toggle)
                            (*switches)[entry.key()] = AdvancedRows::shown(entry, Config::value(entry.path, reading)).on;
            }
            const auto found = switches->find(*parent);
            // A switch that the schema doesn't list counts as on, which keeps the row usable
            // rather than locking it with no way to free it.
            const bool parentOn = found == switches->end() || found->second;
            row->control->setEnabled(parentOn);
            if (row->offNote) row->offNote->setVisible(!parentOn);
            // Only the picture changes, the file keeps its value: a stored true shows as off,
            // while a stored delay of 30 still reads 30 in a disabled field.
            if (!parentOn) shown.on = false;
        }
        if (auto* popUp = qobject_cast<VeskPopUp*>(row->control)) {
            if (shown.option) {
                // findText() gives -1 for a stored option that isn't in the list, and the pop-up
                // then stays as it was.
                const int at = popUp->findText(toQString(*shown.option));
                if (at >= 0) popUp->setCurrentIndex(at);
            }
        } else if (auto* toggle = qobject_cast<VeskSwitch*>(row->control)) {
            toggle->setOn(shown.on);
        } else if (auto* field = qobject_cast<VeskField*>(row->control)) {
            // A field with the focus is left alone, because a change notice can arrive while the
            // user is typing and would wipe the unfinished text. The multi-line field below
            // follows the same rule.
            if (!field->hasFocus()) field->setText(toQString(shown.text));
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(row->control)) {
            if (!text->hasFocus()) text->setPlainText(toQString(shown.text));
        }
    }
}

// Carries one control's content into the file: the input is read by the control's class,
// AdvancedRows::commit() judges it against the stored value, and the result is written, removed or
// dropped. An index beyond the rows does nothing.
void SettingsWindow::commit(size_t index) {
    if (index >= rows_.size()) return;
    const Row& row = *rows_[index];
    SettingsSchema::Input input;
    if (auto* popUp = qobject_cast<VeskPopUp*>(row.control))
        input = SettingsSchema::Input::choice(popUp->currentText().toStdString());
    else if (auto* toggle = qobject_cast<VeskSwitch*>(row.control))
        input = SettingsSchema::Input::toggle(toggle->isOn());
    else if (auto* field = qobject_cast<VeskField*>(row.control))
        input = SettingsSchema::Input::text(field->text().toStdString());
    else if (auto* text = qobject_cast<QPlainTextEdit*>(row.control))
        input = SettingsSchema::Input::text(text->toPlainText().toStdString());
    // Read afresh, so the edit is compared with what the file holds now and not with what was last
    // shown.
    const auto stored = Config::value(row.entry.path, Config::load());
    const auto result = AdvancedRows::commit(row.entry, input, stored);
    using Kind = AdvancedRows::Commit::Kind;
    if (result.kind == Kind::nothing) return;
    // After Return the field still has the focus, and fillRows() skips focused fields. The focus
    // has to go first, or the rejected text would stay in place of the stored one.
    if (result.kind == Kind::invalid) {
        // The control goes back to the value in force.
        if (auto* field = qobject_cast<VeskField*>(row.control)) field->clearFocus();
        refresh();
        return;
    }
    const SettingsSchema::Entry entry = row.entry;
    // An empty optional takes the key out of the file, so the default applies again; otherwise the
    // resolved value is stored.
    Config::update(entry.path, result.kind == Kind::remove ? std::nullopt : std::optional<nlohmann::json>(result.value));
    // There is one line for this notice, so a second setting that needs a restart replaces the
    // text about the first.
    if (entry.needsRestart) {
        restartNotice_->setText(toQString(SettingsSchema::restartNote(entry)));
        restartNotice_->show();
    }
    // Other rows may depend on what was just written, such as those disabled while automatic
    // recording is off.
    refresh();
}

// Checks the phone's folder and reports either where it is or what is wrong with it. Disk access
// can block, so it happens on another thread; that job gets a copy of the folder path and touches
// no widget.
void SettingsWindow::refreshPhoneInbox() {
    if (!phoneInboxLine_) return;
    const auto inbox = Config::phoneInbox();
    phoneInboxLine_->setVisible(inbox.enabled);
    if (!inbox.enabled) return;
    // Numbers the checks, since refreshes can start a second one before the first has answered. If
    // runs 4 and 5 are both under way, the member holds 5 and the answer of run 4 is dropped, in
    // whichever order they end.
    const int run = ++phoneInboxRun_;
    const fs::path folder = inbox.folder;
    QPointer<SettingsWindow> self(this);
    inBackground<std::string>(this,
                              [folder] {
                                  LivePhoneInboxFiles files;
                                  try {
                                      files.prepare(folder);
                                      // The listing itself isn't used: what matters is whether
                                      // reading the folder throws, which becomes the explanation
                                      // below.
                                      files.list(folder);
                                  } catch (...) {
                                      return PhoneInbox::explanation(
                                          PhoneInbox::problem(std::current_exception(), folder));
                                  }
                                  return localised("Recordings from the phone: ", "Записи с телефона: ") +
                                         PhoneInbox::place(folder);
                              },
                              [self, run](Outcome<std::string> outcome) {
                                  // `self` needs no test here, because inBackground() skips this
                                  // callback when its owner, this same window, has gone.
                                  if (run != self->phoneInboxRun_) return;
                                  self->phoneInboxState_->setText(toQString(outcome.value.value_or("")));
                              });
}

// ----- Models on disk ---------------------------------------------------------

void SettingsWindow::refreshModels() {
    // takeAt() hands over the layout item but not its widget's destruction, so both are deleted.
    // Without the first delete, the old rows would stay on the page under the new ones.
    while (auto* item = modelsBox_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The list and the rows are replaced together, because the index in a Delete button points
    // into this list.
    shownModels_ = modelStorage.all(ParakeetEngine::configuredVersion());
    modelsTotal_->setText(toQString(AdvancedRows::totalLine(shownModels_, Home::current().url)));
    for (size_t i = 0; i < shownModels_.size(); ++i) {
        const auto& model = shownModels_[i];
        auto* name = new QLabel(toQString(model.name));
        name->setFixedWidth(190);
        auto* size = new QLabel(toQString(AdvancedRows::sizeLine(model)));
        size->setFixedWidth(220);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (model.bytes < 1) BrandAppearance::tintText(size, Tone(Brand::sub));
        auto* remove = smallButton(localisedQString("Delete", "Удалить"), "models.delete");
        // Replaces the common name given above, so that the first row's button is models.delete.0,
        // the next models.delete.1 and so on.
        remove->setObjectName(QStringLiteral("models.delete.%1").arg(i));
        remove->setEnabled(model.bytes > 0);
        connect(remove, &QAbstractButton::clicked, this, [this, i] { deleteModel(i); });
        auto* line = new QWidget;
        auto* ll = new QHBoxLayout(line);
        ll->setContentsMargins(0, 0, 0, 0);
        ll->setSpacing(10);
        ll->addWidget(name);
        ll->addWidget(size);
        ll->addWidget(remove);
        ll->addStretch(1);
        auto* purpose = new QLabel(toQString(AdvancedRows::about(model)));
        purpose->setFont(Fonts::system(11));
        wrapped(purpose, 460);
        BrandAppearance::tintText(purpose, Tone(Brand::sub));
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("models.row.%1").arg(i));
        auto* rl = new QVBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(2);
        rl->addWidget(line);
        rl->addWidget(purpose);
        modelsBox_->addWidget(row);
    }
}

// Works out what has to be switched off along with the model, asks with those consequences spelled
// out, then deletes and writes the settings.
void SettingsWindow::deleteModel(size_t index) {
    if (index >= shownModels_.size()) return;
    // A copy, because the dialog runs its own event loop: a change notice during it can rebuild
    // shownModels_, and a reference into the old list would be left dangling.
    const auto model = shownModels_[index];
    const auto reading = Config::load();
    const auto choice = SetupTexts::storedTranscription(reading);
    TranscriptionChoiceValue value{choice.cloud, choice.local, choice.provider, choice.localEngine};
    // Computed before the question, since whether it is empty decides which consequence the user
    // reads. The same list is written after the deletion, so what happens is what was announced.
    const auto updates =
        ModelStorage::updatesAfterDeleting(model.kind, value, Config::liveTranscriptionEnabled(reading));
    const QString title = localisedQString("Delete ", "Удалить ") + toQString(model.name) + QStringLiteral("?");
    const QString text = toQString(AdvancedRows::consequence(model, choice, !updates.empty()));
    auto ask = [this](const QString& message, const QString& consequence) {
        QMessageBox box(this);
        box.setObjectName(QStringLiteral("models.delete.alert"));
        setUpWarning(box, message, consequence);
        QPushButton* remove = box.addButton(localisedQString("Delete", "Удалить"), QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("models.delete.confirm"));
        QPushButton* cancel = box.addButton(localisedQString("Cancel", "Отмена"), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("models.delete.cancel"));
        // With Cancel as the default, pressing Return straight away deletes nothing.
        box.setDefaultButton(cancel);
        DialogTitle::fit(&box);
        box.exec();
        return box.clickedButton() == remove;
    };
    // A `confirm` set from outside takes the place of the dialog and gets the same two texts.
    const bool go = confirm ? confirm(title, text) : ask(title, text);
    if (!go) return;
    try {
        // The files go first and the settings follow. If the removal throws, the early return
        // below leaves the settings as they were, so a model that is still there isn't switched
        // off.
        modelStorage.remove(model);
    } catch (const std::exception& e) {
        const QString failed = localisedQString("Couldn't delete ", "Не удалось удалить ") + toQString(model.name);
        if (tell)
            tell(failed, toQString(e.what()));
        else
            warn(this, failed, toQString(e.what()));
        // The rows are drawn again, as a removal that stopped halfway may have changed the size on
        // disk.
        refreshModels();
        return;
    }
    // With nothing to write, no change notice can be counted on, so the list is redrawn directly.
    // Otherwise redrawing is left to the notice that follows a write, which leads to refresh().
    if (updates.empty())
        refreshModels();
    else
        for (const auto& [path, value] : updates) Config::update(path, value);
    // The Setup page shows the state of the same models and settings, so it is brought up to date
    // in both cases.
    setup_->refresh();
}

}  // namespace scribwell
