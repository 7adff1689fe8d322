/*
 * Joins the feedback outbox to its window and passes the outbox's news on to the controller.
 */
#include "scribwell/windows/Tray/FeedbackDesk.h"

#include "scribwell/windows/Tray/FeedbackWindow.h"

namespace scribwell {

FeedbackDesk::FeedbackDesk(std::unique_ptr<FeedbackOutbox> outbox, std::string version)
    : outbox_(std::move(outbox)), version_(std::move(version)) {
    outbox_->onChange = [this] {
        if (onChange) onChange();
        if (window_) window_->outboxChanged();
    };
    outbox_->onDeliveredLater = [this] {
        if (onDeliveredLater) onDeliveredLater();
    };
}

FeedbackDesk::~FeedbackDesk() {
    // These callbacks capture this object, so they are cut first. The window goes before the
    // outbox because it works on a reference to it.
    outbox_->onChange = nullptr;
    outbox_->onDeliveredLater = nullptr;
    window_.reset();
}

void FeedbackDesk::start() { outbox_->start(); }

int FeedbackDesk::waitingCount() const { return static_cast<int>(outbox_->waiting().size()); }

void FeedbackDesk::show() {
    if (!window_) window_ = std::make_unique<FeedbackWindow>(*outbox_, version_);
    window_->show();
}

}  // namespace scribwell
