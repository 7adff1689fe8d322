/*
 * Finds names for a transcript's speakers and saves them with the meeting. name() fills in the
 * user's own, collects the labels still without one, sends an excerpt to one backend after another
 * until an answer parses, and passes the outcome to writeNames(), which merges it with the file on
 * disk. When no backend answers, the session record is marked failed or deferred, with a count of
 * deferrals carried from run to run.
 */
#include "scribwell/core/PostProcessing/SpeakerNamer.h"

#include <algorithm>
#include <set>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/LLM/ChainAttempt.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/MeetingEgress.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionLock.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"

namespace scribwell {
using nlohmann::json;

namespace {
const char* givingUpForGood =
    "every backend failed for good \u2014 giving up on speaker names until the naming settings, keys or backends "
    "change";

// Nothing when there is no fingerprint; given as the change for speakers_failed_for, that clears
// the key.
std::optional<json> fingerprintValue() {
    auto fingerprint = MeetingEgress::fingerprint(MeetingEgress::Purpose::names);
    if (!fingerprint) return std::nullopt;
    return json(*fingerprint);
}

// Merges the fresh entries with the file on disk and writes them, under the
// folder lock. The record written, or nothing when the write failed.
std::optional<SpeakerNameRecord> writeNames(const SpeakerNameRecord& fresh, const Transcript& transcript,
                                            const platform::OpenFolder& folder,
                                            const std::function<void(const std::string&)>& log) {
    // Runs under the folder lock and reads the file again, because the copy name() looked at may
    // be out of date by the time a backend has answered.
    auto write = [&]() -> std::optional<SpeakerNameRecord> {
        SpeakerNameRecord record = fresh;
        if (auto onDisk = SpeakerNameRecord::read(folder)) record = SpeakerNames::merged(*onDisk, fresh);
        try {
            record.write(folder);
            transcript.writeMarkdown(folder, record.names());
        } catch (const std::exception& error) {
            log(std::string("couldn't write speaker names: ") + error.what());
            SessionState::update(folder, {{"speakers_status", json("failed")}});
            return std::nullopt;
        }
        // A successful write settles the matter: the status, the fingerprint of a past failure and
        // the deferral count all go.
        SessionState::update(folder, {{"speakers_status", std::nullopt},
                                      {"speakers_failed_for", std::nullopt},
                                      {"speakers_deferrals", std::nullopt}});
        return record;
    };
    try {
        return SessionLock::holding(folder.path(), write);
    } catch (const platform::FileError& error) {
        // The folder's lock was refused: nothing was written.
        log(std::string("couldn't write speaker names: ") + error.what());
        return std::nullopt;
    }
}
}  // namespace

std::optional<SpeakerNameRecord> SpeakerNamer::name(const Transcript& transcript,
                                                    const std::optional<std::string>& title,
                                                    const std::vector<std::string>& attendees,
                                                    const std::optional<std::string>& app, const OurMeeting& meeting) {
    const platform::OpenFolder& folder = meeting.folder();
    const auto log = [&](const std::string& line) { appendSessionLog(line, folder); };
    try {
        auto file = Config::file();
        if (file.kind == Config::File::Kind::unreadable) {
            log("naming waits \u2014 config.json can't be read (" + file.reason + ")");
            return std::nullopt;
        }
        auto namingSettings = Config::speakerNames();
        if (!namingSettings.enabled) return std::nullopt;

        auto labels = orderedLabels(transcript);
        if (labels.empty()) {
            log("naming skipped \u2014 the transcript has no speakers");
            return std::nullopt;
        }
        // Read without the folder lock, and only to decide whom to ask about; writeNames() does
        // its own read for the merge.
        auto onDisk = SpeakerNameRecord::read(folder);

        SpeakerNameRecord fresh;
        fresh.created_at = SpeakerNames::timestampNow();
        if (std::find(labels.begin(), labels.end(), "me") != labels.end())
            if (auto own = ownerName()) fresh.speakers["me"] = *own;

        // Labels named neither on disk nor by the user's account are asked about. With labels
        // "me", "s1" and "s2", an own name for "me" and a name on disk for "s1", only "s2" is
        // left. An entry on disk without a name still counts as unnamed.
        std::vector<std::string> toName;
        for (const auto& label : labels) {
            bool namedOnDisk = false;
            if (onDisk)
                if (auto it = onDisk->speakers.find(label); it != onDisk->speakers.end()) namedOnDisk = bool(it->second.name);
            if (!namedOnDisk && !fresh.speakers.count(label)) toName.push_back(label);
        }
        if (toName.empty()) {
            log("naming \u2014 every speaker already has a name");
            // Written even with nobody to ask about, so the user's own name is merged in, the
            // transcript rendered again and old failure notes cleared.
            return writeNames(fresh, transcript, folder, log);
        }

        auto summarySettings = Config::summary(Config::load());
        auto route = MeetingEgress::route(MeetingEgress::Purpose::names, summarySettings, namingSettings);
        if (!route) {
            log("naming \u2014 no model may read this meeting (summaries are off, or speaker_names.backend is none), "
                "so only your own name is applied");
            return writeNames(fresh, transcript, folder, log);
        }

        auto chain = LLMBackend::available(route->preference, route->anthropicModel, std::nullopt);
        // An empty chain counts as a lasting failure, not a deferral: names are marked failed
        // right away, with the present fingerprint and no deferral count.
        if (chain.empty()) {
            log("naming \u2014 " + route->preference + " is not available on this computer");
            ChainAttempt{}.recordSignIn(folder);
            SessionState::update(folder, {{"speakers_status", json("failed")},
                                          {"speakers_failed_for", fingerprintValue()},
                                          {"speakers_deferrals", std::nullopt}});
            log(givingUpForGood);
            return std::nullopt;
        }

        ChainAttempt attempt;
        std::set<std::string> asked(toName.begin(), toName.end());
        for (const auto& backend : chain) {
            log("naming speakers with " + backend->name());
            // The smaller of maxExcerpt and the backend's own limit: 20000 for a backend that
            // takes 20000, 60000 for one with a higher limit or none.
            int limit = maxExcerpt;
            if (backend->promptLimit() && *backend->promptLimit() < maxExcerpt) limit = *backend->promptLimit();
            std::string prompt = request(title, attendees, app, toName, body(transcript, attendees, limit));
            std::vector<Proposal> proposals;
            try {
                // Calling and parsing share one try, so an answer that doesn't parse counts as a
                // failure of this backend and the next one gets its turn.
                proposals = parse(backend->call(systemText(), prompt));
            } catch (const std::exception& error) {
                attempt.note(error, *backend);
                if (LLMError::isUsageLimit(error))
                    log(backend->name() + " is out of allowance \u2014 trying the next backend");
                else
                    log("naming via " + backend->name() + " failed: " + error.what());
                continue;
            }
            // Labels that weren't asked about are ignored, so a model can't rename the user or a
            // speaker named on disk, or add a speaker. If a label is proposed twice, the later
            // proposal stands.
            for (const auto& proposal : proposals)
                if (asked.count(proposal.label)) fresh.speakers[proposal.label] = accept(proposal, transcript, log);
            // A label the model passed over still gets an entry, nameless and marked "model", so
            // the fresh record covers each label asked about.
            for (const auto& label : toName)
                if (!fresh.speakers.count(label)) fresh.speakers[label] = SpeakerNameRecord::Entry{std::nullopt, "model", {}, {}, {}};
            fresh.backend = backend->name();
            fresh.model = backend->model();
            auto written = writeNames(fresh, transcript, folder, log);
            if (written)
                log("named " + std::to_string(written->namedCount()) + " of " + std::to_string(labels.size()) +
                    " speaker(s)");
            // Returns even when the write failed: the trouble then lies with the folder and not
            // the backend, so no further one is asked.
            return written;
        }

        // Deferrals counted in earlier runs; a missing or non-integer value counts as 0.
        int prior = 0;
        if (auto record = SessionState::record(folder)) {
            auto v = record->find("speakers_deferrals");
            if (v != record->end() && v->is_number_integer()) prior = v->get<int>();
        }
        auto verdict = attempt.verdict(prior);
        attempt.recordSignIn(folder);
        using Kind = ChainAttempt::Verdict::Kind;
        if (verdict.kind == Kind::giveUpForGood || verdict.kind == Kind::giveUpAfterDeferrals) {
            SessionState::update(folder, {{"speakers_status", json("failed")},
                                          {"speakers_failed_for", fingerprintValue()},
                                          {"speakers_deferrals", std::nullopt}});
            if (verdict.kind == Kind::giveUpForGood)
                log(givingUpForGood);
            else
                log("no backend has answered in " + std::to_string(verdict.count) +
                    " tries \u2014 giving up on speaker names until the naming settings, keys or backends change");
        } else {
            // A new count is stored only for deferAndCount. Any other deferral keeps the old one:
            // a prior 2 stays 2, and a prior 0 leaves the key cleared.
            std::optional<json> deferrals;
            if (verdict.kind == Kind::deferAndCount)
                deferrals = json(verdict.count);
            else if (prior > 0)
                deferrals = json(prior);
            SessionState::update(folder, {{"speakers_status", json("deferred")},
                                          {"speakers_failed_for", std::nullopt},
                                          {"speakers_deferrals", deferrals}});
            log("no backend answered, and at least one could not be reached \u2014 naming deferred, will be retried "
                "later");
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        // Nothing may escape naming; the session stays owed and says why.
        log(std::string("naming failed: ") + error.what());
        return std::nullopt;
    }
}

}  // namespace scribwell
