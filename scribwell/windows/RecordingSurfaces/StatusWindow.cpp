/*
 * Builds and runs the main status window: state, elapsed time, level meter, problem lines,
 * settings switches, import line and live transcript. The owner pushes news in through the update
 * methods and gets clicks back through callbacks it may leave unset. The update methods share a
 * few stored flags (recording, waiting for room, transcribing, transcript shown), from which
 * updateHint and placeLiveLine work out which lines show. Changes that can add lines end in
 * growToFitContent, so the window holds its rows; resize never goes below what they need. The
 * event filter handles minimising, closing and losing focus, and saves the frame when the window
 * hides.
 */
#include "scribwell/windows/RecordingSurfaces/StatusWindow.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "platform/desktop/WithdrawnWindow.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/AppMenuButton.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/LevelMeter.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskLogo.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/Controls/VeskToggle.h"
#include "scribwell/windows/Controls/WindowPlacement.h"
#include "scribwell/windows/Controls/WrappingLabel.h"
#include "scribwell/windows/ImportViews/MediaDropView.h"
#include "scribwell/windows/ImportViews/MediaImportStatusView.h"
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"

namespace scribwell {
namespace {
// Has no picture until paintLights gives it one; the fixed size keeps its place in the row until
// then.
QLabel* light(QWidget* parent) {
    auto* view = new QLabel(parent);
    view->setFixedSize(8, 8);
    return view;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Fonts::system(12));
    BrandAppearance::tintText(label, Tone(Brand::sub));
    return label;
}

// Saving and restoring must use the same key, or the window forgets its place.
const char* const frameKey = "scribwell.status/frame";
}  // namespace

// The order matters: the frame can be restored only once the panel exists, and the first update
// needs the widgets. That update runs in full although the state may already be idle, because
// shownOnce_ is still false.
StatusWindow::StatusWindow(ProcessingReport& report, QObject* parent) : QObject(parent) {
    build(report);
    restoreFrame();
    // A frame saved on a larger screen comes back cut to the width of this
    // one: rather than the whole screen's width, the window takes its own.
    if (panel_->width() > width)
        for (const auto& screen : WindowPlacement::screens()) {
            // Some screens may report no available area; their whole geometry is used then.
            const QRect area = screen.available.isEmpty() ? screen.geometry : screen.available;
            // The screen must touch the window and be no wider than it. A frame 1920 wide on an
            // area 1920 wide goes back to the usual width; one of 1000 on the same screen is left
            // as the user made it.
            if (area.intersects(panel_->geometry()) && panel_->width() >= area.width()) {
                panel_->resize(width, panel_->height());
                WindowPlacement::keepOnScreen(panel_);
                break;
            }
        }
    // The window opens at its resting height even if it was saved taller, for instance with a
    // transcript open. If the rows need more, resize gives them more.
    if (panel_->height() > restingHeight) resize(restingHeight);
    update(State::idle, std::nullopt);
}

StatusWindow::~StatusWindow() {
    // Saved while the panel still exists; it has no parent, so it is deleted here by hand.
    if (panel_) saveFrame();
    delete panel_;
}

QLabel* StatusWindow::stateLabel() const { return stateLabel_; }
QLabel* StatusWindow::hintLabel() const { return hintLabel_; }
QLabel* StatusWindow::transcriptionLabel() const { return transcriptionLabel_; }
QLabel* StatusWindow::configProblemLabel() const { return configProblemLabel_; }
QLabel* StatusWindow::liveStatus() const { return liveStatus_; }

// Creates the widgets from top to bottom, then connects them. Rows that depend on the state start
// hidden and are shown by the update methods, so a new row needs both its place here and a method
// that reveals it.
void StatusWindow::build(ProcessingReport& report) {
    auto* content = new MediaDropView;
    content->background = Tone(Brand::surface);
    content->setObjectName(QStringLiteral("status"));
    content->setWindowTitle(localisedQString("Vesk", "Vesky"));
    content->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    content->setMinimumSize(width, restingHeight);
    content->resize(width, restingHeight);
    // Looks the owner's callback up when files are dropped, so it can be set after the window is
    // built.
    content->onFiles = [this](const std::vector<std::filesystem::path>& files) {
        if (onImportFiles) onImportFiles(files);
    };
    // Lets eventFilter see the window's own show, hide, close, state and focus events.
    content->installEventFilter(this);
    panel_ = content;

    rows_ = new QVBoxLayout(content);
    // The desktop draws the title bar above the content, so the rows start
    // at the same inset as the sides.
    rows_->setContentsMargins(16, 16, 16, 16);
    rows_->setSpacing(12);

    // 1. Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    iconTile_ = new VeskSurface(Tone(Brand::fill), 12, std::nullopt, content);
    iconTile_->setFixedSize(40, 40);
    icon_ = new QLabel(iconTile_);
    icon_->setObjectName(QStringLiteral("status.icon"));
    icon_->setAlignment(Qt::AlignCenter);
    auto* tileLayout = new QHBoxLayout(iconTile_);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(icon_);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    stateLabel_ = new TruncatingLabel(localisedQString("Ready to record", "Готово к записи"), content);
    stateLabel_->setObjectName(QStringLiteral("status.state"));
    stateLabel_->setFont(Fonts::monospacedDigits(15, QFont::DemiBold));
    // The lines that change say things a user acts on: each shows whole, on
    // as many lines as it needs, and the window grows to hold them.
    hintLabel_ = new WrappingLabel(QString(), content);
    hintLabel_->setObjectName(QStringLiteral("status.hint"));
    hintLabel_->setFont(Fonts::system(12));
    BrandAppearance::tintText(hintLabel_, Tone(Brand::sub));
    sources_ = new QWidget(content);
    auto* sourcesRow = new QHBoxLayout(sources_);
    sourcesRow->setContentsMargins(0, 0, 0, 0);
    sourcesRow->setSpacing(5);
    micLight_ = light(sources_);
    systemLight_ = light(sources_);
    sourcesRow->addWidget(micLight_);
    sourcesRow->addWidget(caption(localisedQString("You", "Вы"), sources_));
    // The row's own spacing of 5 is added to this spacer, which makes 14 between the two sources
    // against 5 between a light and its caption.
    sourcesRow->addSpacing(14 - 5);
    sourcesRow->addWidget(systemLight_);
    sourcesRow->addWidget(caption(localisedQString("Others", "Собеседники"), sources_));
    sourcesRow->addStretch(1);
    sources_->hide();
    column->addWidget(stateLabel_);
    column->addWidget(hintLabel_);
    column->addWidget(sources_);
    // Settings, About and Quit in the header's corner, also for a desktop
    // that shows no tray menu.
    appMenu_ = new AppMenuButton(QString(), VeskButton::Kind::ghost, VeskButton::Size::small, content);
    appMenu_->setObjectName(QStringLiteral("status.menu"));
    appMenu_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Hands over the addresses of the callbacks rather than their present values, which are still
    // empty while the window is being built.
    appMenu_->serve(&onShowSettings, &onShowAbout, &onQuit);
    header->addWidget(iconTile_, 0, Qt::AlignVCenter);
    header->addLayout(column, 1);
    header->addWidget(appMenu_, 0, Qt::AlignTop);
    rows_->addLayout(header);

    // 2. Elapsed time and meter.
    timerRow_ = new QWidget(content);
    timerRow_->setObjectName(QStringLiteral("status.timer-row"));
    auto* timerLayout = new QHBoxLayout(timerRow_);
    timerLayout->setContentsMargins(0, 0, 0, 0);
    timerLabel_ = new QLabel(QStringLiteral("0:00"), timerRow_);
    timerLabel_->setObjectName(QStringLiteral("status.timer"));
    timerLabel_->setFont(Fonts::monospacedDigits(34));
    meter_ = new LevelMeter(timerRow_);
    meter_->setFixedSize(44, 30);
    timerLayout->addWidget(timerLabel_);
    timerLayout->addStretch(1);
    timerLayout->addWidget(meter_, 0, Qt::AlignVCenter);
    timerRow_->hide();
    rows_->addWidget(timerRow_);

    // 3. Post-processing.
    processing_ = new ProcessingLine(std::nullopt, ProcessingLine::Style::full, report, content);
    rows_->addWidget(processing_);

    // 4, 5. Configuration problem and transcription lines.
    configProblemLabel_ = new WrappingLabel(QString(), content);
    configProblemLabel_->setObjectName(QStringLiteral("status.config-problem"));
    configProblemLabel_->setFont(Fonts::system(12));
    BrandAppearance::tintText(configProblemLabel_, Tone(Brand::warning));
    configProblemLabel_->hide();
    rows_->addWidget(configProblemLabel_);
    transcriptionLabel_ = new WrappingLabel(QString(), content);
    transcriptionLabel_->setObjectName(QStringLiteral("status.transcription"));
    transcriptionLabel_->setFont(Fonts::system(12));
    BrandAppearance::tintText(transcriptionLabel_, Tone(Brand::sub));
    transcriptionLabel_->hide();
    rows_->addWidget(transcriptionLabel_);
    troubleLabel_ = new QLabel(content);
    troubleLabel_->setObjectName(QStringLiteral("status.transcription-trouble"));
    troubleLabel_->setFont(Fonts::system(12));
    troubleLabel_->setWordWrap(true);
    BrandAppearance::tintText(troubleLabel_, Tone(Brand::warning));
    troubleLabel_->hide();
    rows_->addWidget(troubleLabel_);

    // 6. The two large buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    toggleButton_ = new VeskButton(localisedQString("Start recording", "Начать запись"), VeskButton::Kind::primary,
                                   VeskButton::Size::large, content);
    toggleButton_->setObjectName(QStringLiteral("status.toggle"));
    toggleButton_->setSymbol(QStringLiteral("mic.fill"));
    pauseButton_ = new VeskButton(localisedQString("Pause", "Пауза"), VeskButton::Kind::secondary, VeskButton::Size::large, content);
    pauseButton_->setObjectName(QStringLiteral("status.pause"));
    pauseButton_->setSymbol(QStringLiteral("pause.fill"));
    pauseButton_->hide();
    for (auto* b : {toggleButton_, pauseButton_}) {
        // With the width hint ignored and equal stretch, both buttons are equally wide whatever
        // their titles say. While the pause button is hidden, the other fills the row.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(b, 1);
    }
    rows_->addLayout(buttons);

    // 7. Settings card.
    auto* card = new VeskSurface(Tone(Brand::well), 12, std::nullopt, content);
    card->setObjectName(QStringLiteral("status.settings"));
    auto* cardStack = new QVBoxLayout(card);
    cardStack->setContentsMargins(12, 6, 12, 6);
    cardStack->setSpacing(4);
    autoRecordCheckbox_ = new VeskToggle(localisedQString("Auto-record meetings", "Автозапись встреч"), card);
    autoRecordCheckbox_->setObjectName(QStringLiteral("status.auto-record"));
    liveCheckbox_ = new VeskToggle(localisedQString("Live transcript", "Расшифровка на лету"), card);
    liveCheckbox_->setObjectName(QStringLiteral("status.live"));
    cardStack->addWidget(autoRecordCheckbox_);
    cardStack->addWidget(new Hairline(Qt::Horizontal, card));
    cardStack->addWidget(liveCheckbox_);
    rows_->addWidget(card);

    // 8. Import status (the owner puts the import line here).
    importRow_ = new QWidget(content);
    importSlot_ = new QVBoxLayout(importRow_);
    importSlot_->setContentsMargins(0, 0, 0, 0);
    importStatus_ = new MediaImportStatusView(importRow_);
    importStatus_->onCancel = [this] {
        if (onCancelImport) onCancelImport();
    };
    importSlot_->addWidget(importStatus_);
    // The row takes no room while its line is hidden.
    importStatus_->installEventFilter(this);
    importRow_->hide();
    rows_->addWidget(importRow_);

    // 9. Live transcript.
    liveSection_ = new QWidget(content);
    liveSection_->setObjectName(QStringLiteral("live-section"));
    auto* liveStack = new QVBoxLayout(liveSection_);
    liveStack->setContentsMargins(0, 0, 0, 0);
    liveStack->setSpacing(6);
    auto* liveHeader = new QHBoxLayout;
    liveHeader->setSpacing(8);
    // It wraps: a model to supply is said in a whole sentence.
    liveStatus_ = new QLabel(QString(), liveSection_);
    liveStatus_->setObjectName(QStringLiteral("live-status"));
    liveStatus_->setFont(Fonts::system(12));
    liveStatus_->setWordWrap(true);
    BrandAppearance::tintText(liveStatus_, Tone(Brand::sub));
    liveReveal_ = new VeskButton(localisedQString("Show transcript", "Показать"), VeskButton::Kind::ghost, VeskButton::Size::small,
                                 liveSection_);
    liveReveal_->setObjectName(QStringLiteral("live-reveal"));
    liveReveal_->setFont(Fonts::system(12));
    liveReveal_->hide();
    liveHeader->addWidget(liveStatus_, 1);
    liveHeader->addWidget(liveReveal_);
    liveStack->addLayout(liveHeader);
    auto* scroll = new VeskSurface(Tone(Brand::well), 10, std::nullopt, liveSection_);
    scroll->setObjectName(QStringLiteral("live-scroll"));
    scroll->setMinimumHeight(140);
    auto* scrollLayout = new QVBoxLayout(scroll);
    scrollLayout->setContentsMargins(2, 2, 2, 2);
    liveText_ = new QTextEdit(scroll);
    liveText_->setObjectName(QStringLiteral("live-text"));
    liveText_->setReadOnly(true);
    liveText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    liveText_->setFrameShape(QFrame::NoFrame);
    liveText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    liveText_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Neither the viewport nor the style sheet paints a background, so the rounded surface behind
    // the text shows through.
    liveText_->viewport()->setAutoFillBackground(false);
    liveText_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    liveText_->document()->setDocumentMargin(6);
    liveText_->setFont(Fonts::system(12));
    scrollLayout->addWidget(liveText_);
    scroll->hide();
    liveScroll_ = scroll;
    liveStack->addWidget(scroll, 1);
    liveSection_->hide();
    rows_->addWidget(liveSection_, 0);

    // 10. Links.
    auto* links = new QHBoxLayout;
    links->setSpacing(8);
    auto* recordings = new VeskButton(localisedQString("Recordings", "Записи"), VeskButton::Kind::secondary,
                                      VeskButton::Size::regular, content);
    recordings->setObjectName(QStringLiteral("status.recordings"));
    recordings->setSymbol(QStringLiteral("rectangle.stack"));
    auto* import = new VeskButton(localisedQString("Import\u2026", "Импорт\u2026"), VeskButton::Kind::secondary,
                                  VeskButton::Size::regular, content);
    import->setObjectName(QStringLiteral("choose-media-import"));
    import->setSymbol(QStringLiteral("square.and.arrow.down"));
    auto* folder = new VeskButton(QString(), VeskButton::Kind::secondary, VeskButton::Size::regular, content);
    folder->setObjectName(QStringLiteral("status.folder"));
    folder->setSymbol(QStringLiteral("folder"));
    folder->setToolTip(localisedQString("Open recordings folder", "Открыть папку записей"));
    folder->setAccessibleName(folder->toolTip());
    folder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Both get their own width first and share what is left.
    for (auto* b : {recordings, import}) b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    links->addWidget(recordings, 1);
    links->addWidget(import, 1);
    links->addWidget(folder);
    rows_->addLayout(links);
    // This must stay the last item of the layout: showLiveText finds the spare space by its
    // position and moves the stretch between it and the transcript.
    rows_->addStretch(1);

    // Holds a pointer to the member and reads it at the click, so callbacks set later are found
    // and unset ones are skipped.
    auto call = [this](std::function<void()> StatusWindow::*callback) {
        return [this, callback] {
            if (this->*callback) (this->*callback)();
        };
    };
    connect(toggleButton_, &QAbstractButton::clicked, this, call(&StatusWindow::onToggle));
    connect(pauseButton_, &QAbstractButton::clicked, this, call(&StatusWindow::onTogglePause));
    connect(autoRecordCheckbox_, &QAbstractButton::clicked, this, call(&StatusWindow::onToggleAutoRecord));
    // The clicked signal carries the state the switch has after the click. liveToggled may still
    // turn it back, so the owner isn't told directly from here.
    connect(liveCheckbox_, &QAbstractButton::clicked, this, [this](bool on) { liveToggled(on); });
    connect(recordings, &QAbstractButton::clicked, this, call(&StatusWindow::onShowRecordings));
    connect(import, &QAbstractButton::clicked, this, call(&StatusWindow::onChooseImport));
    connect(folder, &QAbstractButton::clicked, this, call(&StatusWindow::onOpenFolder));
    connect(liveReveal_, &QAbstractButton::clicked, this, [this] { revealClicked(); });
    connect(&BrandAppearance::shared(), &BrandAppearance::changed, this, [this] {
        paintIcon();
        paintLights();
        // The transcript's colours are the look's: drawn again in the new one,
        // also when no snapshot follows (after the recording).
        if (liveBuilt_) {
            // A copy is needed: renderLive takes its argument by reference and clears liveEntries_
            // when the look has changed, so the list itself would be empty before it was laid out.
            const auto entries = liveEntries_;
            renderLive(entries);
        }
    });

    // The hint and the transcription line both depend on whether the processing line shows, so
    // they are worked out again before the window is measured.
    processing_->onVisibilityChange = [this] {
        updateHint();
        growToFitContent();
        // The room the line took is given back only when idle with no transcript open. During a
        // recording the window keeps its height.
        if (processing_->isHidden() && !recording_ && !liveTextVisible_) resize(restingHeight);
    };
}

// Measures the height the rows need at the window's present width. The width matters because
// wrapping lines get taller as the window gets narrower.
int StatusWindow::fittingHeight() const {
    QLayout* layout = panel_->layout();
    // Rows shown or hidden a moment ago have not told the window's layout
    // yet; measure them afresh.
    for (QWidget* nested : {liveSection_, importRow_}) {
        // The inner layouts come first, since the outer one builds its answer from theirs.
        nested->layout()->invalidate();
        nested->layout()->activate();
    }
    layout->invalidate();
    layout->activate();
    int h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(panel_->width()) : layout->totalSizeHint().height();
    // The preferred height for a width can be less than the sum of the minimum heights; the larger
    // of the two is what the rows can live with.
    return std::max(h, layout->totalMinimumSize().height());
}

// Takes the height as a wish: with rows that need 400, asking for 300 gives 400. Callers can
// therefore ask for the resting height without checking which lines are showing.
void StatusWindow::resize(int height) {
    int target = std::max(height, fittingHeight());
    if (target == panel_->height()) return;
    // Qt's frame keeps its top edge when only the height changes; near the
    // screen's bottom the window then moves up to stay on it.
    panel_->resize(panel_->width(), target);
    WindowPlacement::keepOnScreen(panel_);
}

// Only ever makes the window taller, so a height the user has chosen stays as long as the rows
// fit. Shrinking is left to the places that call resize themselves.
void StatusWindow::growToFitContent() {
    int fitting = fittingHeight();
    if (panel_->height() < fitting) resize(fitting);
}

// The colour is resolved for the label's current look and baked into the picture, so this has to
// run again when the state or the look changes.
void StatusWindow::paintIcon() {
    const BrandColour* tone = state_ == State::recording ? &Brand::recording
                              : state_ == State::paused  ? &Brand::warning
                                                         : &Brand::ink;
    iconTint_ = tone->on(icon_);
    icon_->setPixmap(QPixmap::fromImage(MicGlyph::image(22, iconTint_, icon_->devicePixelRatioF())));
}

// The dots are tinted pictures like the icon and have to be drawn again for a new look, even when
// neither source has changed.
void StatusWindow::paintLights() {
    auto paint = [this](QLabel* view, bool active) {
        QImage dot = Symbols::image(QStringLiteral("circle.fill"), 8, view->devicePixelRatioF());
        view->setPixmap(QPixmap::fromImage(Symbols::tinted(dot, (active ? Brand::good : Brand::faint).on(view))));
    };
    paint(micLight_, micActive_);
    paint(systemLight_, systemActive_);
}

// A call with the same state changes the time and nothing else. A new state sets titles, colours,
// buttons and meter afresh, so each case must set whatever another case may have changed. No
// elapsed time is shown as 0:00.
void StatusWindow::update(State state, const std::optional<std::string>& elapsed) {
    elapsed_ = elapsed ? toQString(*elapsed) : QStringLiteral("0:00");
    // The owner calls this every second while recording; only the time
    // changes then, and a window that is not on screen (hidden, or
    // minimised into the taskbar) shows it when it is back.
    if (shownOnce_ && state == state_) {
        // While the window is away the text stays in elapsed_, and eventFilter puts it in the
        // label when the window is shown again.
        if (isVisible()) timerLabel_->setText(elapsed_);
        return;
    }
    timerLabel_->setText(elapsed_);
    shownOnce_ = true;
    // Has to be read before recording_ is overwritten on the next line. It is true only on the
    // step from recording or paused to idle, not on the first call.
    bool ended = state == State::idle && recording_;
    recording_ = state != State::idle;
    state_ = state;
    paintIcon();
    bool idle = state == State::idle;
    timerRow_->setHidden(idle);
    sources_->setHidden(idle);
    pauseButton_->setHidden(idle);
    switch (state) {
    case State::idle:
        showIdleState();
        BrandAppearance::tintText(timerLabel_, Tone(Brand::ink));
        toggleButton_->show(localisedQString("Start recording", "Начать запись"), QStringLiteral("mic.fill"), VeskButton::Kind::primary);
        pauseButton_->show(localisedQString("Pause", "Пауза"), QStringLiteral("pause.fill"), std::nullopt);
        meter_->stop();
        meter_->setPaused(false);
        // A finished recording has no active sources: this switches both lights off and sets the
        // meter inactive. The recording case leaves them alone, since the owner reports them
        // through updateSources.
        updateSources(false, false);
        break;
    case State::recording:
        stateLabel_->setText(localisedQString("Recording", "Идёт запись"));
        BrandAppearance::tintText(stateLabel_, Tone(Brand::recording));
        BrandAppearance::tintText(timerLabel_, Tone(Brand::ink));
        toggleButton_->show(localisedQString("Stop", "Остановить"), QStringLiteral("stop.fill"), VeskButton::Kind::recording);
        pauseButton_->show(localisedQString("Pause", "Пауза"), QStringLiteral("pause.fill"), std::nullopt);
        meter_->start();
        meter_->setPaused(false);
        break;
    case State::paused:
        stateLabel_->setText(localisedQString("Paused", "Пауза"));
        BrandAppearance::tintText(stateLabel_, Tone(Brand::warning));
        BrandAppearance::tintText(timerLabel_, Tone(Brand::sub));
        toggleButton_->show(localisedQString("Stop", "Остановить"), QStringLiteral("stop.fill"), VeskButton::Kind::recording);
        pauseButton_->show(localisedQString("Resume", "Продолжить"), QStringLiteral("play.fill"), std::nullopt);
        meter_->start();
        // Paused, the meter is started and then marked as paused, so it is not stopped as it is
        // when idle. The recording case clears the mark again.
        meter_->setPaused(true);
        updateSources(false, false);
        break;
    }
    iconTile_->setFill(Tone(Brand::fill));
    meter_->QWidget::update();
    updateHint();
    // Grows after updateHint, because a hint of several lines changes the height needed. Shrinking
    // comes last and applies only when a recording has just ended with no transcript open.
    growToFitContent();
    if (ended && !liveTextVisible_) resize(restingHeight);
}

void StatusWindow::updateSources(bool mic, bool system) {
    meter_->setActive(mic || system);
    // The meter is told each time, but the lights are drawn again only on a change. lightsShown_
    // lets the first call through, when both flags may already equal the stored ones and the
    // labels are still empty.
    if (lightsShown_ && mic == micActive_ && system == systemActive_) return;
    lightsShown_ = true;
    micActive_ = mic;
    systemActive_ = system;
    paintLights();
}

void StatusWindow::updateAutoRecord(bool enabled, const std::optional<std::string>& decision) {
    autoRecordCheckbox_->setOn(enabled);
    // The reason for the last decision is offered only while auto-recording is on; otherwise an
    // older tooltip is cleared.
    autoRecordCheckbox_->setToolTip(enabled && decision ? toQString(*decision) : QString());
    // The owner says this every second; the window is measured again only
    // when the hint it shows has changed.
    const QString hint = hintLabel_->text();
    // isHidden tells whether the label itself was hidden. isVisible would also be false whenever
    // the whole window is off screen, and a change would then go unnoticed.
    const bool hintHidden = hintLabel_->isHidden(), transcriptionHidden = transcriptionLabel_->isHidden();
    updateHint();
    if (hintLabel_->text() != hint || hintLabel_->isHidden() != hintHidden ||
        transcriptionLabel_->isHidden() != transcriptionHidden)
        growToFitContent();
}

void StatusWindow::updateTranscription(const std::optional<std::string>& line) {
    transcriptionLabel_->setText(line ? toQString(*line) : QString());
    // An empty line counts as no transcription, so updateHint needs only one test. Where the line
    // appears is decided there, not here.
    transcribing_ = line && !line->empty() ? line : std::nullopt;
    updateHint();
    growToFitContent();
}

void StatusWindow::updateTranscriptionTrouble(const std::optional<std::string>& sentence) {
    // Unlike the transcription line, this one shows in each state, for as long as the owner
    // supplies a sentence.
    troubleLabel_->setText(sentence ? toQString(*sentence) : QString());
    troubleLabel_->setVisible(sentence.has_value());
    growToFitContent();
}

void StatusWindow::updateRoomWait(bool waits) {
    if (waits == roomWait_) return;
    roomWait_ = waits;
    // The title belongs to the recording state while one runs, so the wait changes it only when
    // idle. If a recording ends during the wait, update calls showIdleState and the title appears
    // then.
    if (!recording_) showIdleState();
    updateHint();
    growToFitContent();
}

// Sets both text and colour in each branch, since the previous state may have left the title in
// the recording or warning colour.
void StatusWindow::showIdleState() {
    if (roomWait_) {
        stateLabel_->setText(localisedQString("Waiting for disk space", "Ждёт места на диске"));
        BrandAppearance::tintText(stateLabel_, Tone(Brand::warning));
    } else {
        stateLabel_->setText(localisedQString("Ready to record", "Готово к записи"));
        BrandAppearance::tintText(stateLabel_, Tone(Brand::ink));
    }
}

void StatusWindow::updateConfigProblem(const std::optional<std::string>& line) {
    configProblemLabel_->setText(line ? toQString(*line) : QString());
    // The tooltip repeats the line, and is cleared together with it.
    configProblemLabel_->setToolTip(line ? toQString(*line) : QString());
    configProblemLabel_->setVisible(line.has_value());
    growToFitContent();
}

// Chooses one sentence by rank: the full disk first, then a transcription under way, then whether
// calls are watched for. It reads stored flags and the switch, so call it after they change. It
// doesn't resize the window; its callers do.
void StatusWindow::updateHint() {
    // What holds a recording back and what the user can do is said while
    // it records too; a transcription under way then shows in its own line.
    hintLabel_->setHidden(recording_ && !roomWait_);
    if (roomWait_)
        hintLabel_->setText(localisedQString(
            "The disk is full: the recording is kept in memory until some space is freed, then saved by itself. "
            "Keep Vesk running.",
            "Диск заполнен: запись хранится в памяти, пока не освободится место, и тогда сохранится сама. "
            "Не закрывайте Vesky."));
    else if (processing_->isHidden() && transcribing_)
        hintLabel_->setText(toQString(*transcribing_));
    else if (autoRecordCheckbox_->isOn())
        hintLabel_->setText(localisedQString("Watching for calls", "Следит за звонками"));
    else
        hintLabel_->setText(localisedQString("Records when you press", "Запись только вручную"));
    // The transcription has one place at a time. Idle, it is the hint itself; during a recording
    // the hint is hidden and during a disk wait it is taken, so the line shows here. While the
    // processing line is visible it shows in neither.
    transcriptionLabel_->setVisible((recording_ || roomWait_) && transcribing_ && processing_->isHidden());
}

// Takes a snapshot in a fixed order: the switch and status line, the reader's position, the text,
// then what is visible. The position must be read before the text changes, or new lines would make
// a reader at the end look scrolled up.
void StatusWindow::updateLive(const LiveTranscript::Snapshot& snapshot) {
    // On for this recording, yet without its model, it is not on.
    if (snapshot.isRecording)
        liveCheckbox_->setOn(snapshot.isEnabled && snapshot.status.kind != LiveTranscript::Status::Kind::modelMissing);
    // A model that has come since the refusal is not missing any more.
    if (liveRefusal_ && (!liveUnavailable || !liveUnavailable())) liveRefusal_.reset();
    liveOff_ = snapshot.status.kind == LiveTranscript::Status::Kind::paused;
    // Switched off, the switch right above says so: no line repeats it.
    liveLine_ = liveOff_ ? QString() : toQString(LiveTranscript::statusText(snapshot.status));
    // Places the line before the scroll position is read, since a line that appears or goes can
    // change the height of the text's view.
    placeLiveLine();

    // Was the reader at the end (within 24 pixels)?
    QScrollBar* bar = liveText_->verticalScrollBar();
    double used = liveText_->document()->size().height();
    double visibleBottom = bar->value() + liveText_->viewport()->height();
    // With 500 of text, a view 140 high and the bar at 350, the visible bottom is 490 and 10
    // remain, so the view follows. With the bar at 300, 60 remain and it stays. Text shorter than
    // the view gives a negative number and follows too.
    bool follow = used - visibleBottom < 24;
    int kept = bar->value();

    renderLive(snapshot.entries);
    if (follow)
        bar->setValue(bar->maximum());
    else
        bar->setValue(kept);

    bool show;
    if (snapshot.isRecording) {
        // A new recording forgets that the last transcript was opened by hand, so after the stop
        // the text is closed again until the user asks for it.
        liveRevealedAfterStop_ = false;
        liveReveal_->hide();
        show = snapshot.status.kind == LiveTranscript::Status::Kind::loading ||
               snapshot.status.kind == LiveTranscript::Status::Kind::live || !snapshot.entries.empty();
    } else {
        // After the recording the text is folded away behind a button, offered only if there is
        // something to show.
        liveReveal_->setVisible(!snapshot.entries.empty());
        show = !snapshot.entries.empty() && liveRevealedAfterStop_;
    }
    showLiveText(show);
    // Placed a second time because the section hides only when the line, the button and the text
    // are all absent, and the last two have just changed.
    placeLiveLine();
}

void StatusWindow::placeLiveLine() {
    // Why the switch stays off says more than that it is off.
    const QString line = liveRefusal_ && (liveLine_.isEmpty() || liveOff_) ? *liveRefusal_ : liveLine_;
    liveStatus_->setText(line);
    // Without a line it takes no room above the transcript.
    liveStatus_->setHidden(line.isEmpty());
    // Hidden as a whole, the section also gives up its spacing in the window's layout, which
    // hiding its contents alone would not do.
    liveSection_->setHidden(line.isEmpty() && liveReveal_->isHidden() && !liveTextVisible_);
    growToFitContent();
}

// Handles the user's click. A refusal is kept and shown, and the owner isn't called; otherwise the
// old refusal is cleared before the owner hears of the new state.
void StatusWindow::liveToggled(bool on) {
    if (on && liveUnavailable)
        if (auto why = liveUnavailable()) {
            // Nothing would be transcribed: the switch stays off and says why.
            liveCheckbox_->setOn(false);
            liveRefusal_ = toQString(*why);
            placeLiveLine();
            return;
        }
    liveRefusal_.reset();
    placeLiveLine();
    if (onToggleLive) onToggleLive(on);
}

// Keeps the document in step with `entries` by finding the first one that differs, cutting the
// text from there and writing the rest again. liveEntries_, liveStarts_ and liveTails_ run in
// parallel, one item for each entry in the document, and must be changed together.
void StatusWindow::renderLive(const std::vector<LiveTranscript::Entry>& entries) {
    // The whole transcript is what is shown; a snapshot mostly adds to its
    // end or changes its last line, so only the entries from the first that
    // differs are laid out again.
    QTextDocument* document = liveText_->document();
    Look look = BrandAppearance::lookOf(liveText_);
    // Colours are stored in the text's formats, so a change between light and dark can't reuse any
    // of it and starts from an empty document.
    if (!liveBuilt_ || look != liveLook_) {
        document->clear();
        liveEntries_.clear();
        liveStarts_.clear();
        liveTails_.clear();
        liveTrimmed_ = 0;
        liveBuilt_ = true;
        liveLook_ = look;
    }
    // Counts the equal entries at the front. With A, B, C shown and A, B, C2, D arriving, k is 2:
    // A and B stay, and C2 and D are written after the cut. A list that has only grown gives k
    // equal to the old count, and nothing is cut.
    size_t k = 0;
    while (k < liveEntries_.size() && k < entries.size() && liveEntries_[k] == entries[k]) ++k;
    // The usual case for a repeated snapshot. Returning here leaves the document untouched, and
    // with it the trimmed line breaks and any selection.
    if (k == liveEntries_.size() && k == entries.size()) return;

    QTextCharFormat note;
    note.setFont(Fonts::system(11));
    note.setForeground(Brand::sub.on(liveText_));
    QTextCharFormat speaker;
    speaker.setFont(Fonts::system(12, QFont::DemiBold));
    speaker.setForeground(Brand::ink.on(liveText_));
    QTextCharFormat said;
    said.setFont(Fonts::system(12));
    said.setForeground(Brand::ink.on(liveText_));
    QTextCharFormat provisional = said;
    provisional.setForeground(Brand::sub.on(liveText_));

    QTextCursor cursor(document);
    // Groups the edits below, so the document is laid out once at the end and not after each
    // insertion.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    // Put back the line breaks trimmed last time, then drop what changed.
    if (liveTrimmed_ > 0) cursor.insertText(QString(liveTrimmed_, QLatin1Char('\n')), liveTailFormat_);
    liveTrimmed_ = 0;
    if (k < liveEntries_.size()) {
        // The stored starts count the line breaks between entries, so they are right only after
        // the trimmed ones have been put back above.
        cursor.setPosition(liveStarts_[k]);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // The paragraph kept at the cut takes the look it had when the
        // entry before it made it.
        cursor.setBlockCharFormat(k > 0 ? liveTails_[k - 1] : QTextCharFormat());
    }
    liveEntries_.resize(k);
    liveStarts_.resize(k);
    liveTails_.resize(k);
    for (size_t i = k; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // A position counts characters from the start of the document, each line break as one. A
        // label of 3, two spaces, a text of 5 and two breaks take 12, so if the first entry is
        // that long the second starts at 12.
        liveStarts_.push_back(cursor.position());
        if (entry.kind == LiveTranscript::Entry::Kind::resumed) {
            // The leading break sets the note apart with an additional empty line above it.
            cursor.insertText(QStringLiteral("\n") +
                                  localisedQString("\u2014 live transcript resumed \u2014", "\u2014 расшифровка продолжена \u2014") +
                                  QStringLiteral("\n\n"),
                              note);
            liveTails_.push_back(note);
        } else {
            cursor.insertText(toQString(LiveTranscript::label(entry.block.speaker)) + QStringLiteral("  "), speaker);
            // Provisional text is drawn fainter. When its entry changes to a final one it no
            // longer compares equal, so it is written again in the normal colour.
            const QTextCharFormat& format = entry.block.isProvisional ? provisional : said;
            cursor.insertText(toQString(entry.block.text) + QStringLiteral("\n\n"), format);
            liveTails_.push_back(format);
        }
        liveEntries_.push_back(entry);
    }
    // The text never ends in empty lines; they are kept aside in the last
    // entry's format for the next snapshot.
    liveTailFormat_ = liveTails_.empty() ? QTextCharFormat() : liveTails_.back();
    // characterCount includes the closing paragraph mark a document always has, so one less is the
    // last place a cursor can stand.
    int end = document->characterCount() - 1;
    int last = end;
    while (last > 0 && document->characterAt(last - 1) == QChar::ParagraphSeparator) --last;
    // For a single entry of 10 characters and two breaks, end is 12 and last is 10, so two breaks
    // go and liveTrimmed_ is 2. Breaks at the end of the entry's own text are counted as well, and
    // the next call puts back the same number.
    if (last < end) {
        cursor.setPosition(last);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        liveTrimmed_ = end - last;
    }
    cursor.endEditBlock();
}

// Opens or folds the transcript and sets stretch, button title and window height to match. It
// returns early when nothing changes; otherwise a repeated call could overwrite the remembered
// height.
void StatusWindow::showLiveText(bool show) {
    if (show == liveTextVisible_) return;
    liveTextVisible_ = show;
    liveScroll_->setHidden(!show);
    // Shown, the section takes the window's spare height.
    auto* layout = static_cast<QVBoxLayout*>(panel_->layout());
    int index = layout->indexOf(liveSection_);
    if (index >= 0) layout->setStretch(index, show ? 1 : 0);
    int last = layout->count() - 1;
    // Exactly one of the two may stretch. If the spacer kept its share, the transcript would get
    // only part of the spare height.
    if (last >= 0 && layout->itemAt(last)->spacerItem()) layout->setStretch(last, show ? 0 : 1);
    liveReveal_->setTitle(show ? localisedQString("Hide", "Скрыть") : localisedQString("Show transcript", "Показать"));
    if (show) {
        panel_->setMinimumSize(width, 320);
        if (panel_->height() < liveHeight) {
            // Remembered only when the window is really enlarged here. One that was tall enough
            // already keeps its height, both now and when the text is folded away.
            heightBeforeLive_ = panel_->height();
            resize(liveHeight);
        }
    } else {
        // The smaller minimum has to be set first, or the panel could not go below 320 in the
        // resize that follows.
        panel_->setMinimumSize(width, restingHeight);
        if (heightBeforeLive_) {
            int before = *heightBeforeLive_;
            heightBeforeLive_.reset();
            // Goes back only if that makes the window smaller: if the user has meanwhile made it
            // lower than before, it is left alone.
            if (before < panel_->height()) resize(before);
        }
    }
}

void StatusWindow::revealClicked() {
    // The choice is stored as well as applied, because snapshots that come after the recording ask
    // for it again.
    liveRevealedAfterStop_ = !liveRevealedAfterStop_;
    showLiveText(liveRevealedAfterStop_);
    liveSection_->setHidden(liveStatus_->text().isEmpty() && liveReveal_->isHidden() && !liveTextVisible_);
}

// Centres the window under the item, then keeps it 8 inside the visible area. A 360 by 300 window,
// an item 24 wide at x 1000 and an area 1440 wide give x 1012 - 180 = 832. With the area ending at
// 870 and the item below it, y is held at 870 - 8 - 300 = 562, above the item. The upper limits
// are applied last, so an oversized window sticks out at the left or top.
QPoint StatusWindow::origin(const QSize& window, const QRect& item, const QRect& visible) {
    int vRight = visible.x() + visible.width();
    int vBottom = visible.y() + visible.height();
    int x = item.x() + item.width() / 2 - window.width() / 2;
    x = std::max(x, visible.x() + 8);
    x = std::min(x, vRight - window.width() - 8);
    int top = std::max(visible.y(), item.y() + item.height()) + 6;
    top = std::min(top, vBottom - 8 - window.height());
    return {x, top};
}

void StatusWindow::setAutoRecordChecked(bool on) { autoRecordCheckbox_->setOn(on); }
// Sets the switch from the program's side. It applies the same refusal as a click but never calls
// onToggleLive, so the owner can use it without being called back.
void StatusWindow::setLiveChecked(bool on) {
    liveRefusal_.reset();
    if (on && liveUnavailable)
        if (auto why = liveUnavailable()) {
            on = false;
            liveRefusal_ = toQString(*why);
        }
    liveCheckbox_->setOn(on);
    placeLiveLine();
}
// Qt still calls a minimised window visible, so both are tested. Use this one to ask whether the
// user can see the window.
bool StatusWindow::isVisible() const { return panel_->isVisible() && !panel_->isMinimized(); }
std::optional<QRect> StatusWindow::frame() const {
    if (!isVisible()) return std::nullopt;
    // Includes the title bar and borders, unlike the geometry that saveFrame stores.
    return panel_->frameGeometry();
}

// A hidden window has no taskbar entry, so switching this on shows it minimised, and switching it
// off hides one that is minimised. A window on screen stays as it is; the flag then decides what
// putAway does later.
void StatusWindow::setInTaskbar(bool on) {
    inTaskbar_ = on;
    if (on && !panel_->isVisible()) {
        panel_->showMinimized();
    } else if (!on && panel_->isVisible() && panel_->isMinimized()) {
        withdraw();
    }
}

void StatusWindow::withdraw() {
    // Out of the taskbar and off the screen. The minimised state stays with
    // the hidden window until it is shown again (`bringUp` clears it then):
    // on X11 clearing it maps the window, which the window manager would
    // keep in the taskbar or show as an empty frame.
    panel_->hide();
}

// The one way of hiding that the other methods go through: a window with a taskbar entry is
// minimised and keeps it, one without is hidden altogether.
void StatusWindow::putAway() {
    if (!inTaskbar_) {
        withdraw();
        return;
    }
    if (!panel_->isMinimized()) panel_->showMinimized();
}

void StatusWindow::bringUp() {
    // Minimised in the taskbar, or withdrawn from it still minimised: it
    // comes up as a window either way. Withdrawn, it would tell the window
    // manager to map it minimised again, and be put away as if the user had
    // minimised it.
    if (panel_->isMinimized()) {
        // Must come before the window is shown, and only applies to a hidden one; a minimised
        // window still in the taskbar just has its state changed.
        if (!panel_->isVisible()) platform::WithdrawnWindow::comesBackNormal(panel_);
        // Clears this one flag and keeps the others, so a maximised window comes back maximised.
        panel_->setWindowState(panel_->windowState() & ~Qt::WindowMinimized);
    }
    panel_->show();
    panel_->raise();
}

void StatusWindow::orderFront(bool makeKey) {
    bringUp();
    if (makeKey) panel_->activateWindow();
}

void StatusWindow::orderOut() { putAway(); }

void StatusWindow::toggle(const std::optional<QRect>& below) {
    // Being visible isn't enough to put it away: a window behind others has no focus, and the
    // click brings it to the front instead.
    if (isVisible() && panel_->isActiveWindow()) {
        putAway();
        return;
    }
    // With a place given, the window moves there each time. Without one it is moved only when it
    // isn't on screen, so a window already in view stays where the user put it.
    if (below) {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->geometry().intersects(*below)) {
                panel_->move(origin(panel_->frameGeometry().size(), *below, screen->availableGeometry()));
                break;
            }
    } else if (!isVisible()) {
        // The tray doesn't say where it is: the screen's top right.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect v = screen->availableGeometry();
            panel_->move(v.x() + v.width() - panel_->frameGeometry().width() - 8, v.y() + 8);
        }
    }
    // Set before the window is activated, so that the next loss of focus puts it away. orderFront
    // doesn't set them, and a window opened that way stays when another one is used.
    leavesWithFocus_ = true;
    leaveObserver_ = true;
    bringUp();
    panel_->activateWindow();
}

// Watches the panel and the import line. Events are passed on, except a close that has been turned
// into minimising: that returns true, so the panel never handles it.
bool StatusWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == importStatus_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        // These two events reach the line even while the row around it is hidden. An ordinary Show
        // would not come then, and the row would never open.
        importRow_->setVisible(event->type() == QEvent::ShowToParent);
        growToFitContent();
    }
    if (watched == panel_) {
        if (event->type() == QEvent::WindowDeactivate && leaveObserver_ && leavesWithFocus_) {
            // Works once for each toggle, so a window brought back in another way isn't put away
            // by an old request. During a recording it stays open.
            leavesWithFocus_ = false;
            if (!recording_) putAway();
        } else if (event->type() == QEvent::WindowStateChange && panel_->isMinimized() && !inTaskbar_ &&
                   panel_->isVisible()) {
            // Minimised while it keeps no taskbar entry (the Minimise key, the
            // desktop's own key): put away like every other way of hiding it,
            // once the change is done.
            QMetaObject::invokeMethod(this, [this] {
                // Everything is tested again because the call runs later: by then the window may
                // be deleted, restored or given a taskbar entry.
                if (panel_ && panel_->isMinimized() && !inTaskbar_ && panel_->isVisible()) withdraw();
            }, Qt::QueuedConnection);
        } else if (event->type() == QEvent::Close && inTaskbar_) {
            // Closed, it stays in the taskbar: the program is still running.
            event->ignore();
            putAway();
            return true;
        } else if (event->type() == QEvent::Hide) {
            // Remembered when it goes away (and when the program ends), not
            // on every step of a move.
            saveFrame();
        } else if ((event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange) && isVisible()) {
            // Back on screen: the time it was told while away.
            timerLabel_->setText(elapsed_);
        }
    }
    return QObject::eventFilter(watched, event);
}

void StatusWindow::saveFrame() {
    // Stores the content's rectangle without the title bar, the same measure the panel is resized
    // in.
    WindowPlacement::settings().setValue(QLatin1String(frameKey), panel_->geometry());
}

void StatusWindow::restoreFrame() {
    // Where it was, as far as that fits the screen it opens on now.
    WindowPlacement::restore(panel_, WindowPlacement::settings().value(QLatin1String(frameKey)).toRect());
}

}  // namespace scribwell
