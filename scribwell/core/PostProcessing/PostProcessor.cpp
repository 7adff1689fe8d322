/*
 * Works out from a meeting's folder which of speaker names and summary are still owed, and
 * produces them. The decision combines the policy, the files present and the outcomes noted in the
 * meeting's record; it can be asked for alone or followed by the work. The work runs under a claim
 * on the folder, taken before the transcript is read and given back on every way out. Names come
 * before the summary, because the summary is written from a transcript that carries them.
 */
#include "scribwell/core/PostProcessing/PostProcessor.h"

#include "scribwell/core/PostProcessing/FolderName.h"

#include "platform/fs/AtomicFile.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/LLM/MeetingEgress.h"
#include "scribwell/core/LLM/Summarizer.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/PostProcessing/SpeakerNamer.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"

namespace scribwell {
using nlohmann::json;

namespace {
// Tells whether a recorded outcome rules out another try. A failure noted with a fingerprint
// counts only while the current one is the same: noted for "A" with "B" now current, the step is
// tried again. Without a noted fingerprint the outcome stands, and without a current one the step
// is not given up.
bool givenUp(const json& record, const char* statusKey, const char* failedForKey, MeetingEgress::Purpose purpose) {
    if (record.empty()) return false;
    auto status = record.find(statusKey);
    if (status == record.end() || !status->is_string()) return false;
    // Put off, or waiting for a back-end to be chosen: tried at every sweep.
    if (status->get<std::string>() == "deferred" || status->get<std::string>() == "waiting") return false;
    auto failedFor = record.find(failedForKey);
    if (failedFor == record.end() || !failedFor->is_string()) return true;
    auto current = MeetingEgress::fingerprint(purpose);
    if (!current) return false;
    return failedFor->get<std::string>() == *current;
}

// The cast is made on a pointer, so an exception of another type yields null and falls through to
// what() instead of throwing.
std::string claimDescription(const std::exception& error) {
    if (auto busy = dynamic_cast<const SessionClaim::Busy*>(&error)) return busy->description();
    return error.what();
}
}  // namespace

// A summary that is enabled but has the backend "none" counts as off, so it is never owed.
PostProcessor::Policy PostProcessor::Policy::configured() {
    Policy policy;
    policy.names = Config::speakerNames().enabled;
    auto summary = Config::summary(Config::load());
    policy.summary = summary.enabled && summary.backend != "none";
    return policy;
}

namespace {
// What a meeting's folder owes, its record `record` read from it: each file
// looked at through the folder.
bool currentSummaryIn(const platform::OpenFolder& folder, const json& record) {
    if (!folder.targetStatusOf("summary.md")) return false;
    // Only a boolean true makes an existing summary out of date. A missing flag, or one of another
    // type, leaves it current.
    if (record.is_object())
        if (auto stale = record.find("summary_stale"); stale != record.end() && stale->is_boolean())
            return !stale->get<bool>();
    return true;
}

PostProcessor::Work owedIn(const platform::OpenFolder& folder, const PostProcessor::Policy& policy) {
    // A record that can't be read acts as an empty one: nothing is stale and nothing given up, so
    // the files alone decide.
    const json record = SessionState::record(folder).value_or(json::object());
    if (!folder.targetStatusOf("transcript.json")) return {};
    // While a new transcription is requested nothing is owed, since names and a summary made now
    // would rest on the transcript it is to replace.
    if (folder.targetStatusOf("transcribe.requested")) return {};
    PostProcessor::Work work;
    // The two are judged independently. With both wanted, speakers.json present and summary.md
    // marked stale, names is false and summary is true, unless the summary was given up.
    work.names = policy.names && !folder.targetStatusOf("speakers.json") &&
                 !givenUp(record, "speakers_status", "speakers_failed_for", MeetingEgress::Purpose::names);
    work.summary = policy.summary && !currentSummaryIn(folder, record) &&
                   !givenUp(record, "summary_status", "summary_failed_for", MeetingEgress::Purpose::summary);
    return work;
}
}  // namespace

// A record passed in spares reading it again, but summary.md is still looked for in the folder
// itself.
bool PostProcessor::hasCurrentSummary(const std::filesystem::path& dir, const std::optional<json>& meta) {
    const platform::OpenFolder folder(dir);
    return currentSummaryIn(folder, meta ? *meta : SessionState::record(folder).value_or(json::object()));
}

bool PostProcessor::hasCurrentSummary(const OurMeeting& meeting) {
    return currentSummaryIn(meeting.folder(), SessionState::record(meeting.folder()).value_or(json::object()));
}

// Only reports: it takes no claim and starts no work, so the answer can be outdated by the time
// finish runs.
PostProcessor::Work PostProcessor::outstanding(const std::filesystem::path& dir, const Policy& policy) {
    return owedIn(platform::OpenFolder(dir), policy);
}

// Gives one line per known fact; attendees or an app that are missing leave no line. The title
// "Budget" with Ann and Bob and no app gives "Meeting: Budget" and "Participants: Ann, Bob". The
// folder's name stands in for a missing title.
std::vector<std::string> PostProcessor::summaryContext(const std::optional<std::string>& title,
                                                       const std::vector<std::string>& attendees,
                                                       const std::optional<std::string>& app,
                                                       const std::filesystem::path& dir) {
    std::vector<std::string> lines;
    lines.push_back("Meeting: " + (title ? *title : folderName(dir)));
    if (!attendees.empty()) {
        std::string line = "Participants: ";
        for (size_t i = 0; i < attendees.size(); ++i) line += (i ? ", " : "") + attendees[i];
        lines.push_back(line);
    }
    if (app) lines.push_back("Recorded from: " + *app);
    return lines;
}

namespace {
struct MeetingFacts {
    std::optional<std::string> title;
    std::vector<std::string> attendees;
    std::optional<std::string> app;
};

// Each field is checked for presence and type before it is read, because get throws on a wrong
// type. A damaged field is then simply absent and the others survive.
MeetingFacts factsOf(const json& record) {
    MeetingFacts facts;
    json calendar = record.contains("calendar") && record["calendar"].is_object() ? record["calendar"] : json();
    // The record's own title wins over the calendar's. One that isn't text is treated as missing,
    // so the calendar's is tried.
    if (record.contains("title") && record["title"].is_string())
        facts.title = record["title"].get<std::string>();
    else if (calendar.is_object() && calendar.contains("title") && calendar["title"].is_string())
        facts.title = calendar["title"].get<std::string>();
    // All or nothing: a list such as ["Ann", 5] gives no attendees, not a partial list that would
    // pass for the whole.
    if (calendar.is_object() && calendar.contains("attendees") && calendar["attendees"].is_array()) {
        std::vector<std::string> list;
        bool texts = true;
        for (const auto& a : calendar["attendees"]) {
            if (!a.is_string()) texts = false;
            else list.push_back(a.get<std::string>());
        }
        if (texts) facts.attendees = list;
    }
    if (record.contains("app") && record["app"].is_string()) facts.app = record["app"].get<std::string>();
    return facts;
}
}  // namespace

PostProcessor::Work PostProcessor::finish(const std::filesystem::path& dir, const Policy& policy) {
    const auto meeting = OurMeeting::judge(dir);
    if (!meeting) return {};
    return finish(*meeting, policy);
}

// The flags in the result say what was owed at the start, not what succeeded: they stay set even
// when a step fails.
PostProcessor::Work PostProcessor::finish(const OurMeeting& meeting, const Policy& policy) {
    // The names and the summary are read and written through the folder judged alone.
    const platform::OpenFolder& folder = meeting.folder();
    const std::filesystem::path& dir = meeting.path();
    // Checked before the claim is taken and before any work begins. The meeting goes on owing the
    // same work, and a later call can pick it up.
    auto file = Config::file();
    if (file.kind == Config::File::Kind::unreadable) {
        appendSessionLog("post-processing waits \u2014 config.json can't be read (" + file.reason + ")", folder);
        return {};
    }
    Work work = owedIn(folder, policy);
    if (work.empty()) return work;
    try {
        SessionClaim::acquire(meeting, SessionClaim::Stage::finish);
    } catch (const SessionClaim::Busy& busy) {
        appendSessionLog("post-processing skipped \u2014 " + busy.description(), folder);
        return {};
    } catch (const std::exception& error) {
        // The claim file could not be written (a full or read-only disk).
        appendSessionLog("post-processing skipped \u2014 " + claimDescription(error), folder);
        // Both flags stay false here, so empty() is true although something went wrong. Callers
        // have to look at failed as well.
        Work failed;
        failed.failed = "couldn't start on the names and summary: " + std::string(error.what());
        return failed;
    }
    // Declared only after the claim was won. Placed any earlier, its destructor would also run on
    // the Busy return and release a claim that belongs to another holder.
    struct Release {
        const platform::OpenFolder& folder;
        ~Release() { SessionClaim::release(folder); }
    } release{folder};

    auto transcript = Transcript::read(folder);
    if (!transcript) {
        appendSessionLog("post-processing skipped \u2014 can't read transcript.json", folder);
        return {};
    }
    MeetingFacts facts = factsOf(SessionState::record(folder).value_or(json::object()));
    // Names from an earlier run are loaded first, so a summary owed on its own still gets them.
    std::optional<SpeakerNameRecord> names = SpeakerNameRecord::read(folder);

    try {
        if (work.names) {
            ProcessingReport::shared().step(ProcessingProgress::Step::names, dir);
            // When naming brings nothing back, the names read above stay in use.
            if (auto fresh = SpeakerNamer::name(*transcript, facts.title, facts.attendees, facts.app, meeting))
                names = fresh;
        }
        if (work.summary) {
            ProcessingReport::shared().step(ProcessingProgress::Step::summary, dir);
            // The map stays unset when there are no names; the summary is written all the same.
            std::optional<SpeakerNameMap> map;
            if (names) map = names->names();
            auto outcome = Summarizer::write(transcript->named(map),
                                             summaryContext(facts.title, facts.attendees, facts.app, dir), meeting,
                                             std::nullopt);
            // Only a summary that could not be saved reaches the caller through failed; other
            // outcomes are not passed on here.
            if (outcome.notSaved) work.failed = outcome.notSaved;
        }
    } catch (const std::exception& error) {
        // Neither step is meant to throw; should one, the claim still goes back.
        appendSessionLog(std::string("post-processing failed \u2014 ") + error.what(), folder);
    }
    return work;
}

}  // namespace scribwell
