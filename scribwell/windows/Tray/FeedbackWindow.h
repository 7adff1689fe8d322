#pragma once
// The window where the user writes an idea or a bug report and, if they
// like, how to reach them. It builds a feedback message from the form,
// hands it to the outbox and shows what became of it: delivered, saved for
// later, refused or neither sent nor saved. A message the service refused
// stays in the outbox until the user lets it go (sends a new text in its
// place or empties the form); the form gives its text back meanwhile.
#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "scribwell/core/Feedback/Feedback.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QWidget;

namespace scribwell {

class FeedbackOutbox;
class VeskButton;
class VeskField;
class VeskSegments;
class VeskSurface;

class FeedbackWindow final : public QObject {
    Q_OBJECT
public:
    enum class PhaseKind { queued, editing, sending, sent };
    struct Phase {
        PhaseKind kind = PhaseKind::editing;
        std::string id;  // queued: the waiting message
        bool operator==(const Phase&) const = default;
    };
    static constexpr int width = 460;

    FeedbackWindow(FeedbackOutbox& outbox, std::string version, Feedback::Identity identity = Feedback::Identity::current());
    ~FeedbackWindow() override;

    // May give back a refused text, then brings the window to the front.
    void show();
    // The waiting page becomes the thank-you page once its message has left.
    void outboxChanged();

    void kindChanged();
    void textChanged();
    void cancelClicked();
    void sendClicked();
    void againClicked();
    void doneClicked();
    void startOver();

    QWidget* panel() const { return panel_.get(); }
    const Phase& phase() const { return phase_; }
    // The message the form would send now, or none.
    std::optional<FeedbackMessage> message() const;

private:
    void buildEditView();
    void buildResultView();
    void show(const Phase& phase);
    void restore(const FeedbackMessage& message);
    void showNote(const std::string& english, const std::string& russian);
    void updateSendButton();
    void resize();
    void send();
    void letGoOfHeldRefusal();

    FeedbackOutbox& outbox_;
    std::string version_;
    Feedback::Identity identity_;
    Phase phase_;
    std::unique_ptr<QWidget> panel_;
    VeskSegments* kindSwitch_ = nullptr;
    QLabel* prompt_ = nullptr;
    VeskSurface* textWell_ = nullptr;
    QPlainTextEdit* textView_ = nullptr;
    QLabel* textPlaceholder_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* note_ = nullptr;
    VeskSurface* noteWell_ = nullptr;
    VeskField* contactField_ = nullptr;
    QLabel* promise_ = nullptr;
    VeskButton* cancelButton_ = nullptr;
    VeskButton* sendButton_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QWidget* editView_ = nullptr;
    QLabel* resultIcon_ = nullptr;
    QLabel* resultTitle_ = nullptr;
    QLabel* resultDetail_ = nullptr;
    QLabel* resultQuote_ = nullptr;
    VeskSurface* resultQuoteWell_ = nullptr;
    VeskButton* againButton_ = nullptr;
    VeskButton* doneButton_ = nullptr;
    QWidget* resultView_ = nullptr;
    std::string sentText_, sentContact_;
    bool showingPathNote_ = false;
    // A refused message of the outbox whose text the form holds.
    std::optional<std::string> heldRefusal_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scribwell
