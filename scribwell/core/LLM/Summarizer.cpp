/*
 * Turns a transcript into summary.md and keeps the session record in step with how that went.
 * write() checks configuration, route and transcript, builds a header from the context, notes and
 * marks, then tries the available back-ends in order until one answers. produce() makes the answer
 * in one call, or part by part with a closing call when the text is too long. If all fail,
 * ChainAttempt's verdict decides between deferring and giving up. The record carries the deferral
 * count and the fingerprint from one run to the next.
 */
#include "scribwell/core/LLM/Summarizer.h"

#include <algorithm>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/LLM/ChainAttempt.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/MeetingEgress.h"
#include "scribwell/core/LLM/SummaryHistory.h"
#include "scribwell/core/LLM/Utf8.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"

namespace scribwell {
namespace {

// systemPrompt() puts one sentence about the language between these two texts, which is why the
// opening ends with a line break and the closing starts with a space.
const char* const systemOpening = "You are taking notes on a meeting from its transcript.\n";
const char* const systemClosing =
    " Translate the section headings into that language too.\n"
    "Invent nothing that isn't in the transcript. If something never came up, say so.\n"
    "The transcript is machine-made and contains recognition errors — read past odd words rather than treating "
    "them as meaningful.\n"
    "Speakers are labelled \"me\" (the person recording) and \"them\" (everyone else).";
const char* const partInstruction =
    "Below is one part of a long meeting transcript. Write a compact set of notes on it:\n"
    "what was discussed, what was decided, which tasks and questions came up.\n"
    "Facts from this part only, no preamble.";
const char* const combineInstruction =
    "Below are consecutive notes on parts of a single meeting. Combine them into one note.";
const char* const bodySeparator = "\n\n---\n";
const char* const notesSeparator = "\n\n---\n\n";
const char* const untilChange = "the summary settings, keys or backends change";

std::string readNotes(const platform::OpenFolder& folder) {
    // A notes file that is missing or can't be read counts as empty, so notes never hold up a
    // summary.
    auto read = folder.read("notes.md");
    return read ? *read.bytes : std::string();
}
}  // namespace

// Gives one "speaker: text" entry per segment, such as "me: Hello" and "them: Hi" on two lines.
// split() later cuts at these line breaks, so a short entry keeps its label.
std::string Summarizer::plainText(const Transcript& transcript) {
    std::string text;
    for (size_t i = 0; i < transcript.segments.size(); ++i) {
        if (i) text += "\n";
        text += transcript.segments[i].speaker + ": " + transcript.segments[i].text;
    }
    return text;
}

std::string Summarizer::systemPrompt(const std::optional<std::string>& language) {
    std::string sentence = language ? "Write the note in " + *language + "."
                                    : std::string("Write the note in the same language the meeting was held in.");
    return systemOpening + sentence + systemClosing;
}

// Gathers whole lines into parts of at most `limit` characters, counting the line breaks between
// them. With limit 10 and three lines of four characters, the first two fill 4 + 1 + 4 = 9 and the
// third starts a new part. A single line longer than the limit stays whole in a part of its own,
// so callers can't rely on the limit strictly. Empty text gives one empty part.
std::vector<std::string> Summarizer::split(const std::string& text, size_t limit) {
    std::vector<std::string> parts;
    std::string current;
    bool hasLines = false;
    size_t running = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Going one past the end is what stops the loop. Text that ends in a line break gives one
        // more empty line, so joining the parts with line breaks restores the text exactly.
        pos = end == std::string::npos ? text.size() + 1 : end + 1;
        size_t length = utf8::characterCount(line);
        // `running` already includes a line break after each gathered line, so the sum is the
        // exact length the part would have. The test for existing lines keeps an overlong first
        // line from pushing an empty part.
        if (hasLines && running + length > limit) {
            parts.push_back(current);
            current.clear();
            hasLines = false;
            running = 0;
        }
        if (hasLines) current += "\n";
        current += line;
        hasLines = true;
        running += length + 1;
    }
    if (hasLines) parts.push_back(current);
    return parts;
}

// Sends a body that fits in one call. A longer one takes a call for each part and one more to
// combine the notes, so three parts cost four calls. An exception from any call ends the whole
// attempt with this back-end, and the notes made so far are lost.
std::string Summarizer::produce(const std::string& body, const std::string& header,
                                const Config::SummarySettings& settings, const std::string& instructions,
                                const LLMBackend& backend, std::stop_token stop) {
    const std::string system = systemPrompt(settings.language);
    size_t limit = defaultLimit;
    // A back-end can only lower the default limit, not raise it. A negative value is taken as 0,
    // since the cast to size_t would make it enormous.
    if (auto own = backend.promptLimit()) limit = std::min(limit, static_cast<size_t>(std::max(0, *own)));
    const size_t headerLength = utf8::characterCount(header);
    // Both sides are unsigned, so the comparison comes before the subtraction: a header longer
    // than the limit would otherwise wrap round to a huge budget. The body gets smallestBudget
    // characters at the least, even if the prompt then exceeds the limit.
    const size_t budget = limit > headerLength + smallestBudget ? limit - headerLength : smallestBudget;

    if (utf8::characterCount(body) <= budget)
        return backend.call(system, header + "\n" + instructions + bodySeparator + body, stop);

    auto parts = split(body, budget);
    std::vector<std::string> answers;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Each call can take long, so cancellation is looked for between parts and again before
        // the combining call.
        platform::throwIfCancelled(stop);
        // Parts get the plain note-taking instruction; the template's own instructions shape only
        // the final call, which sees the whole meeting.
        std::string prompt = header + "Part " + std::to_string(i + 1) + " of " + std::to_string(parts.size()) + ".\n" +
                             partInstruction + bodySeparator + parts[i];
        answers.push_back(backend.call(system, prompt, stop));
    }
    std::string joined;
    for (size_t i = 0; i < answers.size(); ++i) {
        if (i) joined += notesSeparator;
        joined += answers[i];
    }
    platform::throwIfCancelled(stop);
    return backend.call(system, header + "\n" + combineInstruction + "\n" + instructions + bodySeparator + joined, stop);
}

// Names the back-end that wrote the summary. An empty result covers every other ending alike, be
// it skipped, waiting, deferred, failed or cancelled; callers who need the text of a save error
// use write().
std::optional<std::string> Summarizer::summarize(const Transcript& transcript, const std::vector<std::string>& context,
                                                 const OurMeeting& meeting,
                                                 const std::optional<SummaryTemplates::Template>& chosenTemplate,
                                                 std::stop_token stop) {
    return write(transcript, context, meeting, chosenTemplate, stop).writtenBy;
}

// Returns the back-end's name on success and an error text when a finished summary couldn't be
// saved. In all other cases the Outcome is empty, and the session log and record tell what
// happened.
Summarizer::Outcome Summarizer::write(const Transcript& transcript, const std::vector<std::string>& context,
                                      const OurMeeting& meeting,
                                      const std::optional<SummaryTemplates::Template>& chosenTemplate,
                                      std::stop_token stop) {
    const platform::OpenFolder& folder = meeting.folder();
    try {
        auto file = Config::file();
        // An unreadable config.json ends the attempt before any setting is taken from it. The
        // record stays untouched, so no status is set on the strength of settings nobody could
        // read.
        if (file.kind == Config::File::Kind::unreadable) {
            appendSessionLog("summary waits — config.json can't be read (" + file.reason + ")", folder);
            return {};
        }
        auto settings = Config::summary(Config::load());
        // With summaries switched off this returns without a log line or a status, because nothing
        // went wrong.
        if (!MeetingEgress::route(MeetingEgress::Purpose::summary, settings, Config::speakerNames())) return {};

        // A template passed by the caller wins; otherwise the choice is made from the session
        // record and the configured template.
        const std::string instructions = chosenTemplate
                                             ? chosenTemplate->instructions
                                             : SummaryTemplates::templateForRecord(SessionState::record(folder), settings.summaryTemplate).instructions;

        const std::string body = plainText(transcript);
        // Speaker labels alone are no transcript: a meeting whose lines hold
        // only white space has nothing to summarise.
        bool spoken = false;
        for (const auto& segment : transcript.segments)
            if (!utf8::trimmed(segment.text).empty()) spoken = true;
        if (!spoken || utf8::trimmed(body).empty()) {
            appendSessionLog("summary skipped — the transcript is empty", folder);
            return {};
        }

        // The settings are read afresh just before the back-ends are picked, so a change since the
        // first read still counts. If summaries were switched off in between, the list stays empty
        // and the run ends as having no back-end.
        settings = Config::summary(Config::load());
        LLMBackend::List backends;
        if (settings.enabled && settings.backend != "none")
            backends = LLMBackend::available(settings.backend, settings.configuredModel, std::nullopt);
        if (backends.empty()) {
            appendSessionLog("summary skipped — no backend available", folder);
            return {};
        }

        std::string header;
        for (const auto& line : context) header += line + "\n";

        // The notes are repaired before they are counted or put into a prompt, as the file may
        // hold broken UTF-8.
        std::string notes = utf8::repaired(readNotes(folder));
        if (auto section = MeetingNotes::promptSection(notes, MeetingNotes::readMarks(folder), transcript)) {
            // The header goes into every prompt, including the one for each part, so notes and
            // marks are seen throughout but leave less room for the transcript.
            header += "\n" + *section;
            if (utf8::characterCount(utf8::trimmed(notes)) > MeetingNotes::notesLimit)
                appendSessionLog("notes are longer than 8000 characters — the summary sees the beginning of them",
                                 folder);
        }

        // Reads the count from the record at the moment of the call. A missing record, a missing
        // key or a value that is no integer counts as 0.
        auto storedDeferrals = [&] {
            if (auto record = SessionState::record(folder)) {
                auto stored = record->find("summary_deferrals");
                if (stored != record->end() && stored->is_number_integer()) return stored->get<int>();
            }
            return 0;
        };

        // Gathers the failures of this run over all back-ends; the verdict after the loop rests on
        // it.
        ChainAttempt attempt;
        for (const auto& backend : backends) {
            const std::string& name = backend->name();
            appendSessionLog("summarizing with " + name, folder);
            std::string answer;
            try {
                // Trimming comes first so that an answer of white space alone counts as a failure
                // and the next back-end gets its turn.
                answer = utf8::trimmed(produce(body, header, settings, instructions, *backend, stop));
                if (answer.empty()) throw LLMError::emptyResponse(name);
            } catch (const platform::CancelledError&) {
                // Passed on ahead of the general handler, which would otherwise note the
                // cancellation as a failure of this back-end and go on to the next.
                throw;
            } catch (const std::exception& error) {
                // A transfer or child stopped because the caller cancelled is
                // no failure of the back-end: nothing is recorded.
                if (stop.stop_requested()) throw platform::CancelledError();
                attempt.note(error, *backend);
                if (LLMError::isUsageLimit(error))
                    appendSessionLog(name + " is out of allowance — trying the next backend", folder);
                else
                    appendSessionLog("summary via " + name + " failed: " + error.what(), folder);
                continue;
            }
            // Keeping the earlier summary and writing the new one is this
            // computer's part (a full or read-only disk): no back-end is
            // blamed, nothing is counted, and the summary waits for a later try.
            // A summary whose earlier version could not be kept is not replaced.
            try {
                // The order matters: the earlier summary is archived before the new one takes its
                // place, and an exception from archiving skips the write.
                SummaryHistory::archive(meeting, SummaryHistory::Clock::now());
                folder.writeAtomically("summary.md", answer + "\n");
            } catch (const std::exception& error) {
                const int deferrals = storedDeferrals();
                SessionState::update(folder, {{"summary_status", nlohmann::json("deferred")},
                                              {"summary_failed_for", std::nullopt},
                                              {"summary_deferrals", deferrals > 0 ? std::optional<nlohmann::json>(deferrals)
                                                                                 : std::nullopt}});
                appendSessionLog("the summary by " + name + " couldn't be saved: " + error.what() +
                                     " — summary deferred, will be retried later",
                                 folder);
                return Outcome{std::nullopt, "couldn't save the summary: " + std::string(error.what())};
            }
            appendSessionLog("summary written by " + name, folder);
            // The record is updated only once summary.md is in place. If the program ends between
            // the two, an old status stands beside a new summary, rather than a cleared status
            // without one.
            SessionState::update(folder, {{"summary_status", std::nullopt},
                                          {"summary_failed_for", std::nullopt},
                                          {"summary_deferrals", std::nullopt},
                                          {"summary_stale", std::nullopt}});
            return Outcome{name, std::nullopt};
        }

        // Reached only when every back-end in the list has failed; a success or a failed save has
        // already returned.
        int deferrals = storedDeferrals();
        attempt.recordSignIn(folder);
        // Only a last resort nobody chose was tried, and it is not there: no
        // back-end is chosen yet. The summary waits for one, and is written
        // once the settings name one (their change brings a sweep).
        const bool noneChosen = std::all_of(backends.begin(), backends.end(), [](const auto& b) { return b->isUnchosenFallback(); });
        if (noneChosen && !attempt.anyTransient && !attempt.anyReached && !attempt.signInBackend) {
            SessionState::update(folder, {{"summary_status", nlohmann::json("waiting")},
                                          {"summary_failed_for", std::nullopt},
                                          {"summary_deferrals", std::nullopt}});
            appendSessionLog("summary waits — no summary back-end is set up; it is written once one is chosen in Settings", folder);
            return {};
        }
        // The verdict weighs this run's failures against the deferrals counted in earlier runs.
        auto verdict = attempt.verdict(deferrals);
        using Kind = ChainAttempt::Verdict::Kind;
        if (verdict.kind == Kind::giveUpForGood || verdict.kind == Kind::giveUpAfterDeferrals) {
            // Taken at the moment of giving up, so it describes the settings and keys in force
            // now. It is absent if the route was switched off meanwhile, and then no value is
            // stored. The deferral count is dropped too, so a later attempt starts again from 0.
            auto fingerprint = MeetingEgress::fingerprint(MeetingEgress::Purpose::summary);
            SessionState::update(folder,
                                 {{"summary_status", nlohmann::json("failed")},
                                  {"summary_failed_for",
                                   fingerprint ? std::optional<nlohmann::json>(*fingerprint) : std::nullopt},
                                  {"summary_deferrals", std::nullopt}});
            if (verdict.kind == Kind::giveUpForGood)
                appendSessionLog(std::string("every backend failed for good — giving up on the summary until ") +
                                     untilChange,
                                 folder);
            else
                appendSessionLog("no backend has answered in " + std::to_string(verdict.count) +
                                     " tries — giving up on the summary until " + untilChange,
                                 folder);
        } else {
            // Only deferAndCount stores a new count. With any other deferral a stored 2 stays 2,
            // and 0 is written as no value, which storedDeferrals() reads as 0 again.
            std::optional<nlohmann::json> count;
            if (verdict.kind == Kind::deferAndCount)
                count = verdict.count;
            else if (deferrals > 0)
                count = deferrals;
            SessionState::update(folder, {{"summary_status", nlohmann::json("deferred")},
                                          {"summary_failed_for", std::nullopt},
                                          {"summary_deferrals", count}});
            appendSessionLog(
                "no backend answered, and at least one could not be reached — summary deferred, will be retried later",
                folder);
        }
        return {};
    } catch (const platform::CancelledError&) {
        // Stopped from outside: nothing is recorded, the next run tries again.
        return {};
    } catch (const std::exception& error) {
        // The caller gets the same empty Outcome as for a skipped or deferred summary; the reason
        // stands only in the session log.
        appendSessionLog(std::string("summary failed: ") + error.what(), folder);
        return {};
    }
}

}  // namespace scribwell
