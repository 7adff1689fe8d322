#pragma once
// Questions over recorded meetings: reading a meeting into a source, choosing
// the meetings a question is about, the prompt within a back-end's budget,
// the walk over the back-end chain, the citations of an answer and the
// conversation of a meeting ("chat.json"). Nothing here keeps state; every
// count, cut and budget is in user-perceived characters.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

class MeetingChat {
public:
    // One meeting as the chat reads it.
    struct Source {
        std::filesystem::path dir;
        std::string title;
        std::optional<SystemTime> started;
        std::optional<std::string> summary;    // "summary.md"
        std::string notes;                     // "notes.md", empty when missing
        std::optional<Transcript> transcript;  // speaker names applied
    };

    struct Message {
        enum class Role { person, model };
        Role role = Role::person;
        std::string text;
        bool operator==(const Message&) const = default;
        // "person", "model".
        static const char* rawValue(Role role);
    };

    // A bracketed moment of an answer that points into a meeting.
    struct Citation {
        size_t location = 0;  // UTF-16 code units into the answer
        size_t length = 0;
        std::filesystem::path dir;
        int64_t milliseconds = 0;
        bool operator==(const Citation&) const = default;
    };

    // No detail: no back-end to try; else the last back-end's failure.
    struct Failure {
        std::optional<std::string> detail;
        bool operator==(const Failure&) const = default;
    };
    using Answer = std::variant<std::string, Failure>;

    // Where weeks begin and in which zone days turn (the user's calendar).
    struct Calendar {
        std::string timeZone;  // an IANA name; empty: the computer's
        int firstWeekday = 1;  // 1 Sunday ... 7 Saturday
        static Calendar current();
    };
    struct Interval {
        SystemTime start;
        SystemTime end;
        bool operator==(const Interval&) const = default;
    };

    static constexpr const char* chatFileName = "chat.json";
    static constexpr size_t budgetCeiling = 60000;
    static constexpr size_t historyLength = 6;
    static constexpr size_t minimumRoom = 1000;
    static constexpr size_t minimumTranscriptRoom = 500;
    static constexpr size_t mostMeetings = 12;
    static const char* systemText();

    // Never fails: what can't be read is left out.
    static Source source(const std::filesystem::path& dir, const std::optional<std::string>& title = std::nullopt,
                         const std::optional<SystemTime>& started = std::nullopt);

    // The whole calendar unit the question's period words mean, or nothing.
    static std::optional<Interval> period(const std::string& question, SystemTime now, const Calendar& calendar);
    // Lower-cased, cut words of at least 3 characters that are not stop words.
    static std::vector<std::string> terms(const std::string& question);
    static const std::set<std::string>& stopWords();
    // At most 12 of the sources, most relevant first.
    static std::vector<Source> candidates(const std::string& question, const std::vector<Source>& sources,
                                          SystemTime now, const Calendar& calendar = Calendar::current());

    // Tries the back-ends in order until one answers. Never throws.
    static Answer ask(const std::string& question, const std::vector<Source>& sources,
                      const std::vector<Message>& history, const LLMBackend::List& backends, std::stop_token stop = {});
    // The summary back-ends the meeting-text rule allows for questions (may be empty).
    static LLMBackend::List defaultBackends();

    static std::string prompt(const std::string& question, const std::vector<Source>& sources,
                              const std::vector<Message>& history, size_t budget);
    static std::string selected(const Transcript& transcript, const std::string& question, size_t room,
                                std::optional<size_t> number);
    static std::vector<Citation> citations(const std::string& answer, const std::vector<Source>& sources);

    // Writes "chat.json" into a meeting of ours (OurMeeting), its folder
    // opened under its own name (never through a link there); never fails
    // outward, and writes nothing into any other folder.
    static void save(const std::vector<Message>& messages, const std::filesystem::path& dir);
    // The same in a meeting's folder already open; it is judged again here.
    static void save(const std::vector<Message>& messages, const platform::OpenFolder& folder);
    // The folder's conversation; empty when missing or undecodable.
    static std::vector<Message> load(const std::filesystem::path& dir);

private:
    static std::string material(const Source& source, std::optional<size_t> number, const std::string& question,
                                size_t room);
};

}  // namespace scribwell
