/*
 * Shows a coming meeting as one wide button, with labels and a chevron laid over a button that has
 * no text of its own. The row is built for one state: whether it is open picks the chevron and the
 * spoken description in the constructor and is not kept. A click just calls onToggle and changes
 * nothing in the row, so showing the other state takes a new row. The container decides the width,
 * and the labels' layout decides the height.
 */
#include "scribwell/windows/MeetingPrepViews/UpcomingMeetingRow.h"

#include <QHBoxLayout>
#include <QLabel>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/MeetingPrepViews/BriefText.h"

namespace scribwell {

namespace {
// A picture in the faint colour that follows the look.
class Chevron : public QLabel, public LayerTinted {
public:
    Chevron(const QString& symbol, QWidget* parent) : QLabel(parent), symbol_(symbol) {
        // Wider than the picture, which is asked for at size 10, so the column keeps its width
        // whichever way the chevron points.
        setFixedWidth(14);
        setAlignment(Qt::AlignCenter);
        applyLayerColours();
        QObject::connect(&BrandAppearance::shared(), &BrandAppearance::changed, this, [this] { retint(); });
    }
    void applyLayerColours() override {
        const qreal ratio = devicePixelRatioF();
        QImage image = Symbols::tinted(Symbols::image(symbol_, 10, ratio), Brand::faint.on(this));
        // Tells Qt how many pixels make one unit: at a ratio of 2, an image 20 pixels wide takes
        // up 10 units and stays sharp.
        image.setDevicePixelRatio(ratio);
        setPixmap(QPixmap::fromImage(image));
    }

private:
    QString symbol_;
};
}  // namespace

// A bare row: no labels, no layout and no link from a click to onToggle. sizeHint then takes its
// height from the button.
UpcomingMeetingRow::UpcomingMeetingRow(QWidget* parent)
    : VeskButton(QString(), Kind::ghost, Size::small, parent) {}

UpcomingMeetingRow::UpcomingMeetingRow(const UpcomingMeeting& meeting, bool isOpen, std::function<void()> toggle,
                                       QWidget* parent)
    : VeskButton(QString(), Kind::ghost, Size::small, parent), onToggle(std::move(toggle)) {
    setObjectName(QStringLiteral("upcoming.row"));
    setFont(Fonts::system(12, QFont::Medium));
    // onToggle is looked up at the click, so it can be replaced or cleared after the row is built.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onToggle) onToggle();
    });

    // Worked out once and used for both the label and the spoken name, so the two agree.
    const std::string when = BriefText::when(meeting, std::chrono::system_clock::now());
    auto* whenLabel = new TruncatingLabel(toQString(when), this);
    whenLabel->setObjectName(QStringLiteral("upcoming.when"));
    // Digits of equal width in a column of fixed width keep the times of several rows in line.
    whenLabel->setFont(Fonts::monospacedDigits(12));
    whenLabel->setFixedWidth(whenWidth);
    whenLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    BrandAppearance::tintText(whenLabel, Tone(Brand::sub));

    auto* title = new TruncatingLabel(toQString(meeting.title), this);
    title->setObjectName(QStringLiteral("meeting-words"));
    title->setFont(Fonts::system(13, QFont::Medium));
    // The title's own width is ignored and it gets the spare room by its stretch, so a long title
    // gives way to the time, the calendar and the chevron and does not widen the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    BrandAppearance::tintText(title, Tone(Brand::ink));

    auto* calendar = new TruncatingLabel(toQString(meeting.calendar), this);
    calendar->setObjectName(QStringLiteral("upcoming.calendar"));
    calendar->setFont(Fonts::system(12));
    calendar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    BrandAppearance::tintText(calendar, Tone(Brand::faint));

    auto* chevron = new Chevron(QString::fromLatin1(isOpen ? "chevron.down" : "chevron.right"), this);
    chevron->setObjectName(QStringLiteral("upcoming.chevron"));

    auto* row = new QHBoxLayout(this);
    row->setSpacing(12);
    row->setContentsMargins(6, 4, 8, 4);
    row->addWidget(whenLabel);
    row->addWidget(title, 1);
    row->addWidget(calendar);
    row->addStretch(0);
    row->addWidget(chevron);
    // The labels take no clicks of their own: the whole row is the button.
    for (QWidget* child : {static_cast<QWidget*>(whenLabel), static_cast<QWidget*>(title),
                           static_cast<QWidget*>(calendar), static_cast<QWidget*>(chevron)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The button's own text is empty, so without this a screen reader would have no name to read
    // for it.
    setAccessibleName(toQString(when + ", " + meeting.title));
    setAccessibleDescription(toQString(isOpen ? localised("expanded", "раскрыто") : localised("collapsed", "свёрнуто")));
}

QSize UpcomingMeetingRow::sizeHint() const {
    // A width of 0 asks the container for nothing. The height comes from the layout, because the
    // button's own hint knows nothing of the labels on it.
    return QSize(0, layout() ? layout()->sizeHint().height() : VeskButton::sizeHint().height());
}

// The same height as the hint, so a tight container cannot press the row flatter, while its width
// may shrink freely.
QSize UpcomingMeetingRow::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

}  // namespace scribwell
