// Work on sessions from outside the transcription pipeline: the sweep that
// catches up what every session owes, re-transcription requests, forgetting
// give-ups, summary rebuilds with a chosen template and hand-made names.
#include <mutex>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/Summarizer.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/PostProcessing/SpeakerNames.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionLock.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Sessions/TranscriptionLogLines.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
using nlohmann::json;

namespace {
// Guards the one set of hooks shared by the whole process. installedHooks() takes no lock itself,
// so its callers must hold this mutex for as long as they use the reference it returns.
std::mutex hooksMutex;
PostProcessor::PipelineHooks& installedHooks() {
    static PostProcessor::PipelineHooks hooks;
    return hooks;
}

std::string errorDescription(const std::exception& error) {
    if (auto busy = dynamic_cast<const SessionClaim::Busy*>(&error)) return busy->description();
    return error.what();
}

struct SummaryFacts {
    std::optional<std::string> title;
    std::vector<std::string> attendees;
    std::optional<std::string> app;
};

// Fields are type-checked before they are read, so a value of the wrong type counts as missing
// instead of throwing. The record's own title wins over the calendar's: with a number under
// "title" and "Weekly" in the calendar, the result is "Weekly".
SummaryFacts summaryFactsOf(const json& record) {
    SummaryFacts facts;
    const json* calendar = record.contains("calendar") && record["calendar"].is_object() ? &record["calendar"] : nullptr;
    if (record.contains("title") && record["title"].is_string())
        facts.title = record["title"].get<std::string>();
    else if (calendar && calendar->contains("title") && (*calendar)["title"].is_string())
        facts.title = (*calendar)["title"].get<std::string>();
    if (calendar && calendar->contains("attendees") && (*calendar)["attendees"].is_array()) {
        std::vector<std::string> list;
        // The attendees are taken whole or not at all: ["Ann", 7] leaves the list empty rather
        // than passing on half of it.
        bool texts = true;
        for (const auto& a : (*calendar)["attendees"]) {
            if (!a.is_string()) texts = false;
            else list.push_back(a.get<std::string>());
        }
        if (texts) facts.attendees = list;
    }
    if (record.contains("app") && record["app"].is_string()) facts.app = record["app"].get<std::string>();
    return facts;
}
}  // namespace

void PostProcessor::setPipelineHooks(PipelineHooks hooks) {
    std::lock_guard guard(hooksMutex);
    installedHooks() = std::move(hooks);
}

// Hands out a copy, so hooks are called without the mutex held, and a hook may itself install or
// read hooks without deadlocking.
PostProcessor::PipelineHooks PostProcessor::pipelineHooks() {
    std::lock_guard guard(hooksMutex);
    return installedHooks();
}

// Returns the number of meetings for which finish() gave back something, not the number visited.
int PostProcessor::sweep(const std::filesystem::path& root) {
    // An unreadable settings file ends the sweep before the root is even opened, so nothing is
    // finished, hooked or delivered.
    if (Config::file().kind == Config::File::Kind::unreadable) return 0;
    int count = 0;
    auto hooks = pipelineHooks();
    // Each of the root's own entries (never a link) that holds a record of
    // ours is judged once, and its names, summary, hook and delivery all go
    // through the folder judged, wherever it goes meanwhile.
    const platform::OpenFolder listed(root);
    for (const auto& entry : listed.entries()) {
        if (entry.name[0] == '.' || entry.isFile() || entry.isLink()) continue;
        const auto meeting = OurMeeting::judge(listed, entry.name);
        if (!meeting || !OurMeeting::holdsRecord(meeting->folder())) continue;
        // finish() runs before the stop hook and the delivery, so both come after any names and
        // summary it writes. They run even when finish() returns nothing, since a session may owe
        // a hook or a delivery alone.
        if (!finish(*meeting, Policy::configured()).empty()) ++count;
        if (hooks.fireStopHookIfOwed) hooks.fireStopHookIfOwed(*meeting);
        MeetingDelivery::deliverIfDue(*meeting, MeetingDelivery::Settings::configured());
    }
    return count;
}

bool PostProcessor::markForRetranscription(const std::filesystem::path& dir) {
    return !requestRetranscription(dir).has_value();
}

// Returns nothing on success and the reason as text on failure. The request itself is the file
// "transcribe.requested", written under a transcribe claim that is released again before
// returning; this method starts no transcription itself.
std::optional<std::string> PostProcessor::requestRetranscription(const std::filesystem::path& dir) {
    // The meeting is judged once; the claim, the request, the record's notes
    // and the log's line go through the folder judged.
    const auto meeting = OurMeeting::judge(dir);
    if (!meeting)
        return SessionClaim::ClaimError(SessionClaim::claimFile(dir), "the folder is not a recording of this app",
                                        SessionClaim::ClaimError::Kind::notOurs)
            .what();
    const platform::OpenFolder& folder = meeting->folder();
    // Tells the handler whether the claim is ours. If acquire() throws because someone else holds
    // the session, releasing would drop a claim this call never took.
    bool claimed = false;
    try {
        SessionClaim::acquire(*meeting, SessionClaim::Stage::transcribe);
        claimed = true;
        auto hooks = pipelineHooks();
        std::string engine = hooks.configuredEngine ? hooks.configuredEngine(folder) : EngineResolver::configuredEngine(folder);
        folder.writeAtomically("transcribe.requested", engine);
        // Clears the earlier failure, attempt count, deferral and trouble in one change under the
        // session lock, so the new request doesn't start out with the verdict on the last try.
        SessionLock::holding(meeting->path(), [&] {
            SessionState::amend(folder, {{"transcription_failed", std::nullopt},
                                         {"transcription_attempts", std::nullopt},
                                         {"transcription_deferred", std::nullopt},
                                         {std::string(TranscriptionTrouble::recordKey), std::nullopt}});
        });
        if (hooks.removeTranscriptionScratch) hooks.removeTranscriptionScratch(folder);
        appendSessionLog(std::string(transcription_log::requested), *meeting);
        SessionClaim::release(*meeting);
        return std::nullopt;
    } catch (const std::exception& error) {
        if (claimed) SessionClaim::release(*meeting);
        appendSessionLog("couldn't request re-transcription \u2014 " + errorDescription(error), *meeting);
        return errorDescription(error);
    }
}

// Clears a status together with the failed_for note that goes with it, separately for the summary
// and the speakers. "deferred" and "waiting" are not give-ups and stay: with summary_status
// "failed" and speakers_status "deferred", only the two summary keys go.
void PostProcessor::forgetGivingUp(const std::filesystem::path& dir) {
    // Read and amended through the one folder judged to be a meeting of ours.
    const auto meeting = OurMeeting::judge(dir);
    if (!meeting) return;
    const platform::OpenFolder& folder = meeting->folder();
    // A meeting without a record is read as an empty object, which yields no changes, so the
    // update below is skipped.
    json record = SessionState::record(folder).value_or(json::object());
    SessionState::Changes changes;
    for (auto [status, failedFor] : {std::pair{"summary_status", "summary_failed_for"},
                                     std::pair{"speakers_status", "speakers_failed_for"}}) {
        auto it = record.find(status);
        if (it != record.end() && it->is_string() && it->get<std::string>() != "deferred" && it->get<std::string>() != "waiting") {
            changes[status] = std::nullopt;
            changes[failedFor] = std::nullopt;
        }
    }
    if (!changes.empty()) SessionState::update(folder, changes);
}

// Returns nothing when the new summary is written, otherwise a message for the user in the
// interface language. The settings and backends are checked before the folder is judged or
// claimed, so a refusal there touches nothing in the meeting.
std::optional<std::string> PostProcessor::rebuildSummary(const std::filesystem::path& dir,
                                                         const SummaryTemplates::Template& chosen) {
    if (Config::file().kind == Config::File::Kind::unreadable)
        return localised("The settings file can't be read, so nothing was sent.",
                         "Файл настроек не читается, поэтому ничего не отправлено.");
    auto settings = Config::summary(Config::load());
    if (!settings.enabled || settings.backend == "none")
        return localised("Summaries are off in Settings.", "Саммари выключены в настройках.");
    auto again = Config::summary(Config::load());
    LLMBackend::List backends;
    if (again.enabled && again.backend != "none")
        backends = LLMBackend::available(again.backend, again.configuredModel, std::nullopt);
    if (backends.empty())
        return localised("No model is set up to write summaries. Choose one in Settings.",
                         "Нет модели, которая пишет саммари. Выберите её в настройках.");
    // The meeting is judged once; the claim, the summary and the record's
    // notes go through the folder judged.
    const auto meeting = OurMeeting::judge(dir);
    if (!meeting)
        return localised("This folder isn't a recording of Vesk's own, so no summary is written in it.",
                         "Эта папка не запись Vesk, поэтому саммари в ней не пишется.");
    const platform::OpenFolder& folder = meeting->folder();
    try {
        SessionClaim::acquire(*meeting, SessionClaim::Stage::finish);
    } catch (const std::exception&) {
        return localised("This recording is being worked on. Try again when that finishes.",
                         "Эта запись сейчас в работе. Попробуйте, когда обработка закончится.");
    }
    // Releases the claim on each way out below, exceptions included. It is declared only after
    // acquire() succeeded, so a refused claim isn't released here, and it can hold a reference
    // because meeting, declared earlier, outlives it.
    struct Release {
        const platform::OpenFolder& folder;
        ~Release() { SessionClaim::release(folder); }
    } release{folder};

    auto transcript = Transcript::read(folder);
    if (!transcript)
        return localised("This recording has no transcript yet.", "У этой записи пока нет расшифровки.");
    // Must be read before Summarizer::write(), which may change the summary notes; on failure they
    // are put back from this copy.
    json before = SessionState::record(folder).value_or(json::object());
    std::optional<SpeakerNameMap> names;
    if (auto record = SpeakerNameRecord::read(folder)) names = record->names();
    SummaryFacts facts = summaryFactsOf(before);
    auto outcome = Summarizer::write(transcript->named(names),
                                     summaryContext(facts.title, facts.attendees, facts.app, dir), *meeting, chosen);
    // A set writtenBy means the summary was written. The template's id is noted only then, so a
    // failed try doesn't record the template it was asked for.
    if (outcome.writtenBy) {
        SessionState::update(folder, {{"summary_template", json(chosen.id)}});
        return std::nullopt;
    }
    // Puts the three summary notes back as they were. A key the record had gets its old value, and
    // one it lacked is removed: without a summary_deferrals before, a count left by this try goes
    // again.
    SessionState::Changes restore;
    for (const char* key : {"summary_status", "summary_failed_for", "summary_deferrals"}) {
        if (before.contains(key))
            restore[key] = before[key];
        else
            restore[key] = std::nullopt;
    }
    SessionState::update(folder, restore);
    if (outcome.notSaved)
        return localised("The new summary couldn't be saved on this computer, and the summary stays as it was. The "
                         "meeting's log has the details.",
                         "Новое саммари не удалось сохранить на этом компьютере, саммари осталось прежним. "
                         "Подробности в логе встречи.");
    return localised("No model answered, and the summary stays as it was. The meeting's log has the details.",
                     "Ни одна модель не ответила, саммари осталось прежним. Подробности в логе встречи.");
}

// Sets a hand-made name for one label, or clears it when the name is missing or blank: " Ann " is
// saved as "Ann", while a name of spaces leaves the label without one. Returns nothing on success,
// otherwise a message for the user.
std::optional<std::string> PostProcessor::rename(const std::string& label, const std::optional<std::string>& name,
                                                 const std::filesystem::path& dir) {
    std::optional<std::string> trimmed;
    if (name) trimmed = text::trimmed(*name);
    // The meeting is judged once; the names, the re-rendered transcript and
    // the log's line go through the folder judged. A folder that is no
    // meeting of ours gets nothing, not even a log line.
    const auto meeting = OurMeeting::judge(dir);
    if (!meeting)
        return localised("This folder isn't a recording of Vesk's own, so the name isn't saved in it.",
                         "Эта папка не запись Vesk, поэтому имя в ней не сохраняется.");
    const platform::OpenFolder& folder = meeting->folder();
    try {
        // Reading, changing and writing the record happen under one lock, so a change made to
        // another label by a writer that takes the same lock isn't overwritten.
        SessionLock::holding(meeting->path(), [&] {
            SpeakerNameRecord record;
            if (auto onDisk = SpeakerNameRecord::read(folder))
                record = *onDisk;
            else
                record.created_at = SpeakerNames::timestampNow();
            // A fresh entry replaces the old one whole, so nothing from an earlier entry for this
            // label is carried over. Clearing also stores an entry, nameless but marked "manual",
            // instead of erasing the label.
            SpeakerNameRecord::Entry entry;
            if (trimmed && !trimmed->empty()) entry.name = *trimmed;
            entry.source = "manual";
            record.speakers[label] = entry;
            record.write(folder);
            // The transcript is rendered from the record just saved, so its text and the names
            // agree; without a transcript the names alone are kept.
            if (auto transcript = Transcript::read(folder)) transcript->writeMarkdown(folder, record.names());
            SessionState::update(folder, {{"speakers_status", std::nullopt}});
        });
    } catch (const std::exception& error) {
        appendSessionLog("couldn't save the name for " + label + ": " + error.what(), folder);
        return localised(std::string("The name couldn't be saved: ") + error.what(),
                         std::string("Имя не удалось сохранить: ") + error.what());
    }
    if (trimmed && !trimmed->empty())
        appendSessionLog(label + " named \"" + *trimmed + "\" by hand", folder);
    else
        appendSessionLog(label + " cleared by hand", folder);
    return std::nullopt;
}

}  // namespace scribwell
