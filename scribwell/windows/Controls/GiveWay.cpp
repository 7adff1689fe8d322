/*
 * Narrows a row's controls step by step until they fit its width. An event filter on the row runs
 * `fit`, which works out the width needed with no step taken, then takes steps from the front
 * until the rest fits.
 */
#include "scribwell/windows/Controls/GiveWay.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

#include "scribwell/windows/Controls/VeskButton.h"

namespace scribwell {

GiveWay::GiveWay(QWidget* row, std::vector<Step> steps) : QObject(row), row_(row), steps_(std::move(steps)) {
    row->installEventFilter(this);
    fit();
}

GiveWay::Step GiveWay::pictureOnly(VeskButton* button) {
    Step step;
    step.saving = [button] {
        // A saving of 0 leaves the need unchanged, so `fit` passes on to the next step.
        if (button->isHidden() || !button->hasPicture() || button->title().isEmpty()) return 0;
        // What it asks for with its title, less what its picture alone needs.
        const int height = VeskButton::metrics(button->size()).height;
        return std::max(0, button->titledSizeHint().width() - height);
    };
    step.take = [button](bool taken) { button->setImageOnly(taken); };
    return step;
}

int GiveWay::taken() const {
    int count = 0;
    for (const Step& step : steps_) count += step.taken ? 1 : 0;
    return count;
}

bool GiveWay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == row_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
                            event->type() == QEvent::Show))
        fit();
    return QObject::eventFilter(watched, event);
}

void GiveWay::fit() {
    QLayout* layout = row_->layout();
    // Taking a step can change the layout and lead back here; the flag stops a nested run.
    if (fitting_ || !layout) return;
    fitting_ = true;
    // What the row asks for with every step taken back; a label that the
    // layout lets shrink to nothing asks for its whole text all the same.
    std::vector<int> savings;
    int needed = layout->sizeHint().width();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* item = layout->itemAt(i)->widget();
        if (item && !item->isHidden() && item->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            needed += item->sizeHint().width();
    }
    // A taken step has already narrowed the layout's hint, so its saving is added back: a hint of
    // 400 with a step of 50 taken makes 450. `saving` must therefore give the same width whether
    // or not its step is taken.
    for (const Step& step : steps_) {
        savings.push_back(step.saving());
        if (step.taken) needed += savings.back();
    }
    const int room = row_->width();
    // With 500 needed, room for 420 and savings of 50, 60 and 70, the need falls to 450, then 390:
    // two steps are taken.
    size_t take = 0;
    while (take < steps_.size() && needed > room) needed -= savings[take++];
    for (size_t i = 0; i < steps_.size(); ++i) {
        const bool taken = i < take;
        if (steps_[i].taken == taken) continue;
        steps_[i].taken = taken;
        steps_[i].take(taken);
    }
    fitting_ = false;
}

}  // namespace scribwell
