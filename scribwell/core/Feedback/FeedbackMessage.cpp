/*
 * Turns a feedback kind into its stored and sent text and back, with none for any other spelling.
 */
#include "scribwell/core/Feedback/FeedbackMessage.h"

namespace scribwell {

std::string rawValue(FeedbackKind kind) { return kind == FeedbackKind::bug ? "bug" : "idea"; }

std::optional<FeedbackKind> feedbackKind(std::string_view raw) {
    if (raw == "idea") return FeedbackKind::idea;
    if (raw == "bug") return FeedbackKind::bug;
    return std::nullopt;
}

}  // namespace scribwell
