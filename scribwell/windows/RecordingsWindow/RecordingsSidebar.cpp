/*
 * Lays out a column of controls, turns clicks and typing into calls of the callbacks onSelect,
 * onSearch, onRecord and onUpdate, and repaints itself when its setters are called. The two
 * directions are kept apart: a click only reports, and the marked section, the record button's
 * look and the update row change through setSection, setRecording and setUpdateReady. Search text
 * goes through a timer, so that a burst of typing gives one report. The constructor creates the
 * controls first, since the setters it calls for the starting state use them.
 */
#include "scribwell/windows/RecordingsWindow/RecordingsSidebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/PlanTag.h"
#include "scribwell/windows/Controls/VeskLogo.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/RecordingsWindow/ViewKit.h"

namespace scribwell {
namespace {
// The brand mark in the logo colour of the look it is shown in.
class LogoLabel : public QLabel, public LayerTinted {
public:
    // Gives the picture its first tint; later calls of applyLayerColours draw it again from the
    // source image.
    LogoLabel() { applyLayerColours(); }
    void applyLayerColours() override {
        QImage image = VeskLogo::image(14, devicePixelRatioF());
        // With no image the label keeps the pixmap it had.
        if (image.isNull()) return;
        setPixmap(QPixmap::fromImage(VeskButton::tinted(image, Brand::logo.on(this))));
    }
};

// The search text field: no frame, no background of its own (it sits in a well).
class SearchField : public QLineEdit, public LayerTinted {
public:
    SearchField() {
        setFrame(false);
        setClearButtonEnabled(true);
        setFont(Fonts::system(13));
        setAttribute(Qt::WA_MacShowFocusRect, false);
        applyLayerColours();
    }
    // Starts from the field's current palette and replaces three roles, so the other colours stay
    // as they were. The transparent base lets the well behind show through.
    void applyLayerColours() override {
        QPalette p = palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, Brand::ink.on(this));
        p.setColor(QPalette::PlaceholderText, Brand::faint.on(this));
        setPalette(p);
    }
};
}  // namespace

SidebarRow::SidebarRow(const QString& title, const QString& symbol, QWidget* parent)
    : VeskButton(title, Kind::ghost, Size::regular, parent) {
    setSymbol(symbol);
    setLeadingContent(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setWrapsTitle(true);
}

RecordingsSidebar::RecordingsSidebar(const std::vector<QWidget*>& footer, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recordings.sidebar"));
    search_ = new SearchField;
    search_->setPlaceholderText(localised("Search", "Поиск"));
    search_->setAccessibleName(localised("Search recordings", "Поиск по записям"));
    search_->setObjectName(QStringLiteral("recordings.search"));
    // Starting a running timer begins its wait again. With the pause of 400 ms, keys at 0, 150 and
    // 300 ms lead to one report at 700 ms.
    searchTimer_ = new QTimer(this);
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(searchPause);
    connect(searchTimer_, &QTimer::timeout, this, &RecordingsSidebar::searched);
    // textEdited comes from the user's edits and not from setText, so text put in by code starts
    // no search.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // A cleared field (its clear button too) reports at once; typing
        // after a pause.
        if (text.isEmpty())
            searched();
        else
            searchTimer_->start();
    });
    // Return does not wait for the pause. searched() also stops the timer, so the same text is not
    // reported a second time when the pause would have ended.
    connect(search_, &QLineEdit::returnPressed, this, &RecordingsSidebar::searched);

    // Created without a title; setRecording(false) below gives it its words and symbol.
    record_ = new VeskButton(QString(), VeskButton::Kind::primary, VeskButton::Size::regular);
    record_->setObjectName(QStringLiteral("recordings.record"));
    record_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(record_, &QAbstractButton::clicked, this, &RecordingsSidebar::recordClicked);

    home_ = new SidebarRow(localised("Home", "Главная"), QStringLiteral("house"));
    library_ = new SidebarRow(localised("Library", "Библиотека"), QStringLiteral("folder"));
    dictation_ = new SidebarRow(localised("Dictation", "Диктовка"), QStringLiteral("mic"));
    ask_ = new SidebarRow(localised("Ask", "Спросить"), QStringLiteral("bubble.left.and.text.bubble.right"));
    update_ = new SidebarRow(localised("Relaunch to update", "Перезапустить и обновить"), QStringLiteral("arrow.down.circle"));

    // The search well.
    auto* well = new VeskSurface(Tone(Brand::fill), 10);
    well->setFixedHeight(34);
    auto* wellRow = new QHBoxLayout(well);
    wellRow->setContentsMargins(10, 0, 4, 0);
    wellRow->setSpacing(4);
    wellRow->addWidget(view_kit::symbol(QStringLiteral("magnifyingglass"), 14, Brand::sub), 0, Qt::AlignVCenter);
    wellRow->addWidget(search_, 1, Qt::AlignVCenter);

    setRecording(false);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(8);
    auto* logo = new LogoLabel;
    logo->setObjectName(QStringLiteral("recordings.logo"));
    brand->addWidget(logo);
    brand->addWidget(view_kit::label(localised("Vesk", "Vesky"), 13, QFont::DemiBold, Brand::ink));
    brand->addWidget(planTag(AppPlan{}));
    brand->addStretch(1);

    struct Entry {
        SidebarRow* row;
        Section section;
        const char* identifier;
    };
    auto* rows = new QVBoxLayout;
    rows->setSpacing(2);
    // The order here is the order on screen, which differs from that of the enum: Ask stands above
    // Dictation. Each row therefore carries its own section number instead of relying on its
    // place.
    for (const Entry& e : {Entry{home_, Section::home, "recordings.section.home"},
                           Entry{library_, Section::library, "recordings.section.library"},
                           Entry{ask_, Section::ask, "recordings.section.ask"},
                           Entry{dictation_, Section::dictation, "recordings.section.dictation"}}) {
        e.row->section = static_cast<int>(e.section);
        e.row->setObjectName(QLatin1String(e.identifier));
        // The click handler needs its own copy of the pointer, because `e` refers to an entry of a
        // temporary list that is gone after the loop.
        SidebarRow* row = e.row;
        connect(row, &QAbstractButton::clicked, this, [this, row] { sectionClicked(row); });
        rows->addWidget(row);
    }

    plan_ = view_kit::label(localised("Free for now. Plans will come later.", "Сейчас бесплатно. Позже появятся тарифы."),
                            11, QFont::Normal, Brand::sub);
    plan_->setObjectName(QStringLiteral("plan.short"));
    plan_->setWordWrap(true);
    auto* footerStack = new QVBoxLayout;
    footerStack->setSpacing(6);
    // The views handed in keep their order and stand above the plan note; the left alignment stops
    // them from being stretched to the column's width.
    for (QWidget* view : footer) footerStack->addWidget(view, 0, Qt::AlignLeft);
    footerStack->addWidget(plan_);
    footer_ = view_kit::holder(footerStack);

    update_->setObjectName(QStringLiteral("recordings.update"));
    connect(update_, &QAbstractButton::clicked, this, &RecordingsSidebar::updateClicked);
    update_->hide();

    auto* main = new QVBoxLayout(this);
    // 40 above the brand row; in a window too short for the whole column,
    // that gives way down to 12 before anything below is squeezed.
    main->setContentsMargins(10, 12, 10, 12);
    main->setSpacing(10);
    // The Maximum policy lets the spacer shrink but not grow: 12 of margin and 28 here make the
    // 40, and with the spacer at 0 the 12 of margin remain.
    main->addSpacerItem(new QSpacerItem(0, 40 - 12, QSizePolicy::Minimum, QSizePolicy::Maximum));
    main->addLayout(brand);
    // Spacers add to the layout's own spacing: 10 + 4 gives the 14, and 10 + 8 below gives the 18.
    main->addSpacing(4);  // 14 after the brand row
    main->addWidget(well);
    main->addWidget(record_);
    main->addSpacing(8);  // 18 after the record button
    main->addLayout(rows);
    // Takes up the spare height, which holds the footer and the update row at the bottom.
    main->addStretch(1);
    main->addWidget(footer_);
    main->addWidget(update_);

    // Marks the starting section without calling onSelect.
    setSection(Section::library);
}

SidebarRow* RecordingsSidebar::row(Section section) const {
    switch (section) {
    case Section::home: return home_;
    case Section::library: return library_;
    case Section::dictation: return dictation_;
    case Section::ask: return ask_;
    }
    // Reached only with a value outside the enum. setSection uses the result unchecked, so a new
    // section needs a case here and an entry in the lists that name the sections.
    return nullptr;
}

// Changes the button's look alone. A click calls the same onRecord in both states, so the receiver
// has to know whether to start or to stop.
void RecordingsSidebar::setRecording(bool recording) {
    if (recording)
        record_->show(localised("Stop recording", "Остановить запись"), QStringLiteral("stop.fill"), VeskButton::Kind::recording);
    else
        record_->show(localised("Start recording", "Начать запись"), QStringLiteral("mic.fill"), VeskButton::Kind::primary);
}

// Goes through all four rows, so marking one also unmarks the one before. It does not call
// onSelect, so it can be called from within that callback without a loop.
void RecordingsSidebar::setSection(Section section) {
    for (Section s : {Section::home, Section::library, Section::dictation, Section::ask}) {
        row(s)->setChosen(s == section);
        row(s)->update();
    }
}

// No version hides the row and clears its tip. With "2.4" the row appears and its English tip
// reads "Version 2.4 is ready".
void RecordingsSidebar::setUpdateReady(const std::optional<std::string>& version) {
    if (!version) {
        update_->hide();
        update_->setToolTip(QString());
        return;
    }
    update_->show();
    update_->setToolTip(localised("Version ", "Вышла версия ") + QString::fromStdString(*version) +
                        localised(" is ready", ""));
}

// Turns the stored number back into a Section. The mark stays where it is until setSection is
// called. As in the other handlers, the callback is tested first because calling an empty
// std::function throws.
void RecordingsSidebar::sectionClicked(SidebarRow* row) {
    if (onSelect) onSelect(static_cast<Section>(row->section));
}

void RecordingsSidebar::recordClicked() {
    if (onRecord) onRecord();
}

void RecordingsSidebar::updateClicked() {
    if (onUpdate) onUpdate();
}

// Reached from the timer, from Return and from a cleared field. Stopping the timer first drops a
// report still pending from earlier typing; the text is read now, so the report carries what the
// field holds at this moment.
void RecordingsSidebar::searched() {
    searchTimer_->stop();
    if (onSearch) onSearch(search_->text());
}

}  // namespace scribwell
