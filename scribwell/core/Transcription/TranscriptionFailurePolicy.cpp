#include "scribwell/core/Transcription/TranscriptionFailurePolicy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Audio/TrackCompressor.h"
#include "scribwell/core/Capture/TrackWriteReport.h"
#include "scribwell/core/Transcription/TrackArchiver.h"
#include "scribwell/core/Cloud/CloudEngineError.h"
#include "scribwell/core/Cloud/CloudHTTP.h"
#include "scribwell/core/Cloud/CloudService.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Engines/VerifiedModelStore.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/TranscriptionLogLines.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/core/Transcription/TranscriptionScratch.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace scribwell {

namespace {

const TranscriptionFailure* failureOf(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionFailure& failure) {
        return &failure;  // the object lives as long as `error`
    } catch (...) {
        return nullptr;
    }
}

// The name a user knows a cloud service by.
std::string serviceTitle(CloudService service) {
    switch (service) {
        case CloudService::assemblyAI: return "AssemblyAI";
        case CloudService::openAI: return "OpenAI";
        case CloudService::elevenLabs: return "ElevenLabs";
    }
    return {};
}

void notice(const std::string& title, const std::string& body, const fs::path& session) {
    postUserNotice({title, body, session});
}

// A notice's body: the meeting, then why and what to do next, in the words
// the meeting's page uses: a model file set aside that stands in the way is
// the cause there (whatever a download found since), and here too.
std::string told(const std::string& name, const std::exception_ptr& error, bool gaveUp) {
    // The kind as the error's type says, however it is worded.
    auto trouble = TranscriptionFailurePolicy::troubleOf(error);
    trouble.gaveUp = gaveUp;
    trouble.permanent = TranscriptionFailurePolicy::isPermanent(error);
    return name + ": " + LocalModelStatus::troubleSentence(trouble);
}

// A notice's title: the program, then what became of the run.
std::string titled(TranscriptionFailurePolicy::Outcome::Kind kind) {
    return localised("Vesk — ", "Vesky — ") + TranscriptionFailurePolicy::stateWords(kind);
}

}  // namespace

bool TranscriptionFailurePolicy::looksLikeNetworkTrouble(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::NetError& e) {
        // not connected, connection lost, timed out, cannot find host, cannot
        // connect, DNS lookup failed, roaming off, data not allowed, TLS failed
        static const std::set<int> codes = {-1009, -1005, -1001, -1003, -1004, -1006, -1018, -1020, -1200};
        return codes.count(e.rawCode()) != 0;
    } catch (...) {
    }
    const std::string text = describe(error);
    return text.find("offline") != std::string::npos || text.find("timed out") != std::string::npos;
}

std::string TranscriptionFailurePolicy::stateWords(Outcome::Kind kind) {
    switch (kind) {
        case Outcome::Kind::deferred: return localised("transcription is waiting", "расшифровка ждёт");
        case Outcome::Kind::willRetry:
            return localised("transcription failed, tries again later", "расшифровка не удалась, повторю позже");
        case Outcome::Kind::gaveUp: return localised("transcription gave up", "расшифровать не удалось");
    }
    return {};
}

TranscriptionTrouble TranscriptionFailurePolicy::troubleOf(std::exception_ptr error) {
    using Cause = TranscriptionTrouble::Cause;
    TranscriptionTrouble trouble;
    trouble.detail = describe(error);
    if (!error) return trouble;
    auto set = [&](Cause cause, std::string subject = {}) {
        trouble.cause = cause;
        trouble.subject = std::move(subject);
    };
    // An engine that could not be prepared is judged by why.
    std::exception_ptr cause = error;
    std::string engine;
    try {
        std::rethrow_exception(error);
    } catch (const EnginePreparationFailed& e) {
        engine = e.engine();
        if (e.underlying()) cause = e.underlying();
    } catch (...) {
    }
    try {
        std::rethrow_exception(cause);
    } catch (const UnpublishedModel::Missing&) {
        set(Cause::modelNotPublished);
    } catch (const CloudEngineError& e) {
        if (e.kind() == CloudEngineError::Kind::noAPIKey) set(Cause::noKey, serviceTitle(e.service()));
    } catch (const EngineUnavailable&) {
        // Nothing runs on this computer and no cloud service has a key.
        set(Cause::noKey);
    } catch (const CloudHTTP::Failure& e) {
        if (e.kind() == CloudHTTP::Failure::Kind::unauthorized) {
            const auto service = cloudService(e.service());
            set(Cause::keyRefused, service ? serviceTitle(*service) : e.service());
        }
    } catch (const VerifiedModelStore::Error& e) {
        // A model file that did not pass its check (one in place, or a
        // mirror's copy): the engine's model status says which and what helps.
        using Kind = VerifiedModelStore::Error::Kind;
        if (e.kind() == Kind::unusableModel || e.kind() == Kind::changedModel || e.kind() == Kind::unusableDownload)
            set(Cause::modelRefused, engine);
    } catch (...) {
    }
    if (trouble.cause == Cause::other && looksLikeNetworkTrouble(cause)) {
        // A model download names its engine; a service's request names none.
        const auto& local = Config::localEngines();
        set(Cause::offline, std::find(local.begin(), local.end(), engine) != local.end() ? engine : std::string());
    }
    return trouble;
}

bool TranscriptionFailurePolicy::isLocalWriteFailure(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const SessionClaim::ClaimError&) {
        return true;
    } catch (const SessionState::StateError& e) {
        return e.kind() == SessionState::StateError::Kind::unwritable;
    } catch (const platform::FileError& e) {
        // A full disk, a quota, a read-only disk, a file-size limit, a failing device.
        static const std::set<int> codes = {ENOSPC, EDQUOT, EROFS, EFBIG, EIO};
        return codes.count(e.errorNumber()) != 0;
    } catch (...) {
    }
    return false;
}

bool TranscriptionFailurePolicy::isEnvironmental(std::exception_ptr error) {
    if (auto failure = failureOf(error); failure && failure->isEnvironmental()) return true;
    return looksLikeNetworkTrouble(error) || isLocalWriteFailure(error);
}

bool TranscriptionFailurePolicy::isPermanent(std::exception_ptr error) {
    auto failure = failureOf(error);
    return failure && failure->isPermanent();
}

TranscriptionFailurePolicy::Outcome TranscriptionFailurePolicy::record(std::exception_ptr error,
                                                                       const OurMeeting& meeting,
                                                                       const std::shared_ptr<TranscriptionEngine>&,
                                                                       bool notify) {
    const auto& folder = meeting.folder();
    const fs::path& session = folder.path();
    const std::string name = session.filename().string();
    if (!OurMeeting::is(folder)) return Outcome::gaveUp();
    // The failure as a fact, for whoever tells the user why there is no
    // transcript; a transcript made or asked for anew removes it.
    auto trouble = troubleOf(error);
    trouble.permanent = isPermanent(error);
    trouble.when = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    const json failure = trouble.recorded();
    const std::string failureKey(TranscriptionTrouble::recordKey);
    {
        if (isEnvironmental(error)) {
            SessionState::update(folder, {{"transcription_deferred", json(true)}, {failureKey, failure}});
            appendSessionLog(
                "not counted against this recording — the problem is this computer's, and the recording is offered "
                "again once there is more to transcribe",
                folder);
            // A disk the user has heard of already (full, read-only) is one
            // cause: its notice says what becomes of the meeting.
            if (notify && !(isLocalWriteFailure(error) && TrackWriteReport::diskToldOf(session)))
                notice(titled(Outcome::Kind::deferred), told(name, error, false), session);
            return Outcome::deferred();
        }

        const bool permanent = isPermanent(error);
        int attempt = 1;
        if (auto record = SessionState::record(folder)) {
            if (auto stored = record->find("transcription_attempts");
                stored != record->end() && stored->is_number_integer())
                attempt = static_cast<int>(stored->get<int64_t>()) + 1;
        }
        const bool givingUp = permanent || attempt >= attemptLimit;

        SessionState::Changes changes;
        changes["transcription_attempts"] = json(attempt);
        changes[failureKey] = failure;
        changes["transcription_deferred"] = givingUp ? std::nullopt : std::optional<json>(json(true));
        if (!givingUp) {
            SessionState::update(folder, changes);
            notice(titled(Outcome::Kind::willRetry), told(name, error, false), session);
            return Outcome::willRetry(attempt);
        }

        const std::string description = describe(error);
        changes["transcription_failed"] = json(description);
        SessionState::update(folder, changes);
        if (permanent)
            appendSessionLog(std::string(transcription_log::gaveUp) + description +
                                 std::string(transcription_log::cannotChange),
                             folder);
        else
            appendSessionLog(std::string(transcription_log::gaveUpAfter) + std::to_string(attempt) + " attempts",
                             folder);
        notice(titled(Outcome::Kind::gaveUp), told(name, error, true) + localised(" The audio is kept.", " Звук сохранён."),
               session);

        try {
            SessionClaim::acquire(folder, SessionClaim::Stage::transcribe);
        } catch (const std::exception& e) {
            appendSessionLog(std::string("audio left uncompressed — ") + e.what(), folder);
            return Outcome::gaveUp();
        }
        TrackCompressor::compress(meeting, TrackArchiver::encode);
        TranscriptionScratch::remove(folder, false);
        SessionClaim::release(folder);
        return Outcome::gaveUp();
    }
}

}  // namespace scribwell
