/*
 * Builds a small floating editor, a plain text field in a rounded well above a hint line, and
 * turns its keys into calls to the owner. The window saves nothing itself: the owner reads the
 * text through text() and hears of marks and of closing through onMark and onClose. Keys are
 * caught by an event filter on the text field, before the field can use them. Escape goes through
 * close() to closeEvent, the same path the title bar's button takes, so onClose covers both.
 */
#include "scribwell/windows/MeetingNotesPanel/NotesWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/VeskSurface.h"

namespace scribwell {

NotesWindow::NotesWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("notes.window"));
    setWindowTitle(localisedQString("Notes", "Заметки"));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(width, height);
    setAttribute(Qt::WA_ShowWithoutActivating, false);

    auto* well = new VeskSurface(Tone(Brand::well), 10, std::nullopt, this);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(0, 0, 0, 0);
    text_ = new QPlainTextEdit(well);
    text_->setObjectName(QStringLiteral("meeting-words"));
    text_->setAccessibleName(localisedQString("Meeting notes", "Заметки к встрече"));
    text_->setFont(Fonts::system(13));
    text_->setFrameShape(QFrame::NoFrame);
    text_->setUndoRedoEnabled(true);
    // The field paints no background of its own, neither by its style sheet nor through its
    // viewport, so the well behind it shows.
    text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    text_->viewport()->setAutoFillBackground(false);
    text_->document()->setDocumentMargin(8);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    BrandAppearance::tintText(text_, Tone(Brand::ink));
    // While the field has the keyboard it would use Return and Escape itself, so eventFilter has
    // to see its keys first.
    text_->installEventFilter(this);
    wellLayout->addWidget(text_);

    hint_ = new QLabel(hint(MarkKeyReach::works), this);
    hint_->setObjectName(QStringLiteral("notes.hint"));
    hint_->setWordWrap(true);
    hint_->setFont(Fonts::system(11));
    BrandAppearance::tintText(hint_, Tone(Brand::sub));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 10);
    layout->setSpacing(8);
    layout->addWidget(well, 1);
    layout->addWidget(hint_);
    // A repaint is enough here, since paintEvent looks the surface colour up again each time.
    connect(&BrandAppearance::shared(), &BrandAppearance::changed, this, [this] { update(); });
}

QString NotesWindow::hint(MarkKeyReach reach) {
    switch (reach) {
        case MarkKeyReach::works:
            return localisedQString("The summary takes these as what mattered. Ctrl+Return or Ctrl+Alt+M marks the moment.",
                                    "Саммари учтёт их как самое важное. Ctrl+Return или Ctrl+Alt+M ставит пометку.");
        // Leaves the switch for the short line at the end, which names Ctrl+Return alone and,
        // unlike the unavailable case, gives no reason.
        case MarkKeyReach::notRegistered: break;
        case MarkKeyReach::unavailable:
            return localisedQString(
                "The summary takes these as what mattered. Ctrl+Return marks the moment. This desktop lets no program "
                "have a key that works in every window, so there is no mark key here.",
                "Саммари учтёт их как самое важное. Ctrl+Return ставит пометку. Этот рабочий стол не даёт программам "
                "клавиш, работающих во всех окнах, поэтому клавиши пометки здесь нет.");
    }
    return localisedQString("The summary takes these as what mattered. Ctrl+Return marks the moment.",
                            "Саммари учтёт их как самое важное. Ctrl+Return ставит пометку.");
}

void NotesWindow::setMarkKey(MarkKeyReach reach) { hint_->setText(hint(reach)); }

bool NotesWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries the keypad modifier; without this mask it would fail the
        // exact comparison with Control below. Ctrl+Shift+Return still does not match and stays an
        // ordinary key for the field.
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::ControlModifier) {
            if (onMark) onMark();
            return true;  // marks, and no line break
        }
        if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
            // Closing just hides the window, as it is not set to delete itself on close, so the
            // text stays in it until someone empties it.
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NotesWindow::closeEvent(QCloseEvent* event) {
    // Comes before the base class handles the event, so the owner can still read the text of a
    // window that is on screen.
    if (onClose) onClose();
    QWidget::closeEvent(event);
}

void NotesWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Brand::surface.on(this));
}

}  // namespace scribwell
