/*
 * Keeps the conversation of one meeting folder, or an unsaved one when there is no folder, and
 * decides where an answer lands. A question goes out through `begin`, which appends its turn and
 * hands back a request, and returns through `finish`, which compares that request with the folder
 * and turns held now. `asking_` spans the two calls and lets one question through at a time, while
 * `pending_` is dropped as soon as the turns are replaced or cleared.
 */
#include "scribwell/windows/MeetingChatView/ChatConversation.h"

#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace fs = std::filesystem;
using Message = MeetingChat::Message;

std::string ChatConversation::privacyNote() {
    return localised("The question and the meeting's words go to the model that writes your summaries.",
                     "Вопрос и текст встречи уходят той модели, которая пишет саммари.");
}

std::string ChatConversation::exampleText() {
    return localised("For example: what did we decide about the price? What did I promise this week? Times in an "
                     "answer play that moment.",
                     "Например: что решили о цене? Что я обещал на этой неделе? Нажатие на время в ответе включает "
                     "этот момент.");
}

std::string ChatConversation::placeholder() { return localised("Ask about this meeting", "Спросите об этой встрече"); }

std::string ChatConversation::noSourcesText() {
    return localised("There are no transcribed meetings to read yet.", "Пока нет расшифрованных встреч.");
}

std::string ChatConversation::failureText(const MeetingChat::Failure& failure) {
    if (!failure.detail)
        return localised("No model is set up to answer. Choose one in Settings, under Summary.",
                         "Нет модели для ответа. Выберите её в настройках, в разделе «Саммари».");
    return localised("No model answered. ", "Ни одна модель не ответила. ") + text::prefix(*failure.detail, 200);
}

std::vector<Message> ChatConversation::messages() const {
    std::vector<Message> out;
    for (const auto& turn : turns_) out.push_back(turn.message);
    return out;
}

bool ChatConversation::show(const std::optional<fs::path>& dir) {
    // The same folder again changes nothing, but no folder with no turns still goes through: the
    // first `show(std::nullopt)` on a new object returns true, so the caller draws the empty page.
    if (dir == dir_ && !(!dir && turns_.empty())) return false;
    dir_ = dir;
    std::vector<MeetingChat::Source> sources;
    turns_.clear();
    // `asking_` stays as it is because the request is still out; without a pending index its
    // answer takes the elsewhere path in `finish`.
    pending_.reset();
    if (dir) {
        sources.push_back(MeetingChat::source(*dir));
        for (auto& message : MeetingChat::load(*dir)) turns_.push_back({std::move(message), sources});
    }
    status_ = privacyNote();
    return true;
}

std::optional<ChatConversation::Request> ChatConversation::begin(const std::string& text) {
    const std::string question = trimmedText(text);
    if (question.empty() || asking_) return std::nullopt;
    // The history is copied before the new turn goes in, so the question isn't also part of its
    // own history.
    Request request{question, messages(), dir_};
    turns_.push_back({{Message::Role::person, question}, {}});
    pending_ = turns_.size() - 1;
    asking_ = true;
    return request;
}

ChatConversation::Outcome ChatConversation::finish(const Request& request, const std::string& answer, bool failed,
                                                   std::vector<MeetingChat::Source> sources) {
    asking_ = false;
    // The answer belongs here only if the folder is the same and the remembered turn still holds
    // this question.
    const bool here = request.asked == dir_ && pending_ && *pending_ < turns_.size() &&
                      turns_[*pending_].message == Message{Message::Role::person, request.question};
    const auto pending = pending_;
    pending_.reset();
    if (here) {
        if (failed) {
            // `begin` saves nothing, so dropping the turn is enough to undo the question.
            turns_.erase(turns_.begin() + std::ptrdiff_t(*pending));
            status_ = answer;
            return Outcome::failedHere;
        }
        status_ = privacyNote();
        turns_.push_back({{Message::Role::model, answer}, std::move(sources)});
        // Question and answer reach the file together, once both are in `turns_`; without a folder
        // they stay in memory.
        if (dir_) MeetingChat::save(messages(), *dir_);
        return Outcome::answered;
    }
    // The view was pointed elsewhere (or read its conversation again): the
    // answer goes into the folder it was asked about, a failure nowhere.
    status_ = privacyNote();
    if (request.asked && !failed) {
        // `turns_` may hold another meeting by now, so the exchange is added to what its own
        // folder has on disk.
        auto stored = MeetingChat::load(*request.asked);
        stored.push_back({Message::Role::person, request.question});
        stored.push_back({Message::Role::model, answer});
        MeetingChat::save(stored, *request.asked);
        // Read again while the answer was on its way: show it with the rest.
        if (request.asked == dir_) {
            const std::vector<MeetingChat::Source> shown = {MeetingChat::source(*dir_)};
            turns_.clear();
            for (auto& message : stored) turns_.push_back({std::move(message), shown});
        }
    }
    return Outcome::elsewhere;
}

std::optional<std::string> ChatConversation::lastQuestion() const {
    // Searching from the end also finds a question still waiting for its answer.
    for (auto it = turns_.rbegin(); it != turns_.rend(); ++it)
        if (it->message.role == Message::Role::person) return it->message.text;
    return std::nullopt;
}

void ChatConversation::clear() {
    turns_.clear();
    pending_.reset();
    if (dir_) MeetingChat::save({}, *dir_);
}

}  // namespace scribwell
