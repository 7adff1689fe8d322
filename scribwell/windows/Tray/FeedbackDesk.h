#pragma once
// Feedback as the application controller uses it: the outbox of the
// current home, made at start, and the feedback window, made on first show.
#include <memory>

#include "scribwell/core/Feedback/FeedbackOutbox.h"
#include "scribwell/windows/Surfaces/FeedbackService.h"

namespace scribwell {

class FeedbackWindow;

class FeedbackDesk final : public FeedbackService {
public:
    explicit FeedbackDesk(std::unique_ptr<FeedbackOutbox> outbox, std::string version);
    ~FeedbackDesk() override;

    void start() override;
    int waitingCount() const override;
    void show() override;

    FeedbackOutbox& outbox() { return *outbox_; }
    FeedbackWindow* window() const { return window_.get(); }

private:
    std::unique_ptr<FeedbackOutbox> outbox_;
    std::string version_;
    std::unique_ptr<FeedbackWindow> window_;
};

}  // namespace scribwell
