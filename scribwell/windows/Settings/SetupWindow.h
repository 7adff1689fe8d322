#pragma once
// The first-run setup wizard: seven steps of one setup form, one at a time,
// under a header with a step counter and above a footer of buttons. Setup
// ends recorded as completed or put off in "setup.json".
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scribwell/windows/Settings/SetupForm.h"

class QLabel;
class QScrollArea;

namespace scribwell {

class VeskButton;
class VeskSurface;

class SetupWindow : public QWidget {
    Q_OBJECT
public:
    struct Step {
        std::string title;
        std::string subtitle;
    };
    enum class Page { welcome, access, transcription, summaries, recording, dictation, check };

    explicit SetupWindow(std::optional<SetupServices> services = std::nullopt, QWidget* parent = nullptr);
    ~SetupWindow() override;

    std::function<bool()> isRecording;
    std::function<void()> onFinished, onCompleted;

    SetupForm& form() { return *form_; }
    int step() const { return step_; }
    // The plan notice shown on the first step.
    void setPlanNote(const QString& text);

    void show(int step);
    void go(int step);
    // Re-reads the configuration and what is on this computer.
    void reload();
    // Brings the window forward on the step it was left on.
    void present();
    void updateFooter();
    // Puts the window away; setup is neither completed nor put off by this.
    void putAway();

    static std::vector<Step> steps();

    VeskButton* primary() const { return primary_; }
    VeskButton* later() const { return later_; }
    VeskButton* back() const { return back_; }
    VeskButton* skip() const { return skip_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void primaryClicked();
    void complete();
    void postpone();
    bool keyNeedsAccessibility();

    std::unique_ptr<SetupForm> form_;
    QScrollArea* scroll_ = nullptr;
    QLabel* stepLabel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    QLabel* footerNote_ = nullptr;
    VeskSurface* planNote_ = nullptr;
    QLabel* planText_ = nullptr;
    VeskButton* later_ = nullptr;
    VeskButton* back_ = nullptr;
    VeskButton* skip_ = nullptr;
    VeskButton* primary_ = nullptr;
    int step_ = 0;
    bool granting_ = false;
};

}  // namespace scribwell
