#pragma once
// A row of controls with less room than all of them ask for gives way in
// steps, in the order given, rather than cutting their texts: a button shows
// its picture alone (its title becomes its tip), and the next one after it,
// until the row fits. As room comes back, they take their titles back, the
// last to go first. The row is the widget whose layout holds them.
#include <QObject>
#include <functional>
#include <vector>

class QWidget;

namespace scribwell {

class VeskButton;

class GiveWay : public QObject {
    Q_OBJECT
public:
    struct Step {
        // The width the step saves once taken.
        std::function<int()> saving;
        // Takes the step, or takes it back.
        std::function<void(bool)> take;
        bool taken = false;
    };
    // Watches `row` (and lives as long as it).
    GiveWay(QWidget* row, std::vector<Step> steps);

    // A button that shows its picture alone where its title has no room.
    static Step pictureOnly(VeskButton* button);

    // How many steps are taken now.
    int taken() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QWidget* row_;
    std::vector<Step> steps_;
    bool fitting_ = false;
};

}  // namespace scribwell
