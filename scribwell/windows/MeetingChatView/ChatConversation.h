#pragma once
// What the chat view holds and does, without a widget: the conversation of
// the meeting shown (or of the ask page), the question in flight, the status
// note, and where answers and failures go.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Companion/MeetingChat.h"

namespace scribwell {

class ChatConversation {
public:
    struct Turn {
        MeetingChat::Message message;
        std::vector<MeetingChat::Source> sources;  // citations of the text resolve against these
    };

    // A question about to be asked.
    struct Request {
        std::string question;
        std::vector<MeetingChat::Message> history;
        std::optional<std::filesystem::path> asked;
    };

    // What `finish` did, for the view.
    enum class Outcome { answered, failedHere, elsewhere };

    static std::string privacyNote();
    static std::string exampleText();
    static std::string placeholder();
    // The status text for a failed exchange (no sources / no back-end / every back-end failed).
    static std::string noSourcesText();
    static std::string failureText(const MeetingChat::Failure& failure);

    const std::vector<Turn>& turns() const { return turns_; }
    const std::optional<std::filesystem::path>& dir() const { return dir_; }
    bool isAsking() const { return asking_; }
    const std::string& status() const { return status_; }
    bool clearEnabled() const { return !asking_ && !turns_.empty(); }

    // Points at a meeting folder (its "chat.json") or at none; the same folder
    // again keeps everything. True when the conversation was replaced.
    bool show(const std::optional<std::filesystem::path>& dir);
    // The trimmed question as a request, its turn appended; nothing for a
    // blank question or while one is in flight.
    std::optional<Request> begin(const std::string& text);
    // Takes the outcome of a request.
    Outcome finish(const Request& request, const std::string& answer, bool failed,
                   std::vector<MeetingChat::Source> sources);
    // The latest question of the conversation, if any.
    std::optional<std::string> lastQuestion() const;
    // Empties the conversation (and its "chat.json").
    void clear();
    void setStatus(std::string status) { status_ = std::move(status); }

private:
    std::vector<MeetingChat::Message> messages() const;

    std::vector<Turn> turns_;
    std::optional<std::filesystem::path> dir_;
    bool asking_ = false;
    // Where the question in flight sits in `turns_`; gone when the
    // conversation was read again meanwhile.
    std::optional<size_t> pending_;
    std::string status_ = privacyNote();
};

}  // namespace scribwell
