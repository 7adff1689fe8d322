#pragma once
// One idea or bug report as the user wrote it, cleaned, with the version it
// was written under. The outbox keeps these in its file.
#include <optional>
#include <string>
#include <string_view>

namespace scribwell {

enum class FeedbackKind { idea, bug };

// "idea" or "bug".
std::string rawValue(FeedbackKind kind);
std::optional<FeedbackKind> feedbackKind(std::string_view raw);

struct FeedbackMessage {
    std::string id;  // upper-case UUID text, made when the message is built
    FeedbackKind kind = FeedbackKind::idea;
    std::string text;
    std::string contact;  // empty: no contact
    std::string version;
    bool refused = false;  // the service refused it

    bool operator==(const FeedbackMessage&) const = default;
};

}  // namespace scribwell
