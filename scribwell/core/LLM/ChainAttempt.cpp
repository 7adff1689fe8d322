/*
 * Gathers what each back-end's failure meant while a chain is walked, then turns the flags into
 * one verdict. Every failure has to be noted before the verdict is asked for, since the flags are
 * only ever raised, never lowered; a new walk therefore needs a fresh object.
 */
#include "scribwell/core/LLM/ChainAttempt.h"

#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace scribwell {
void ChainAttempt::note(const std::exception& error, const LLMBackend& backend) {
    const bool unreachable = LLMError::isUnreachable(error);
    // A fallback the user never chose that merely can't be reached doesn't make the failure transient.
    if (LLMError::isTransient(error) && !(backend.isUnchosenFallback() && unreachable)) anyTransient = true;
    // A sign-in failure leaves `anyReached` alone, so a job held up only by sign-ins and
    // unreachable back-ends doesn't use up its deferrals.
    if (LLMError::needsSignIn(error))
        signInBackend = backend.name();
    else if (!unreachable)
        anyReached = true;
}

ChainAttempt::Verdict ChainAttempt::verdict(int deferrals) const {
    if (!anyTransient) return {Verdict::Kind::giveUpForGood, deferrals};
    if (!anyReached) return {Verdict::Kind::deferWithoutCounting, deferrals};
    int count = deferrals + 1;
    // With a limit of 4, a stored count of 3 becomes 4 and the job still waits; a stored 4 becomes
    // 5 and it is given up.
    if (count > maxDeferrals) return {Verdict::Kind::giveUpAfterDeferrals, count};
    return {Verdict::Kind::deferAndCount, count};
}

void ChainAttempt::recordSignIn(const std::filesystem::path& session) const {
    // Only a meeting of ours is noted, through the folder judged.
    const auto folder = OurMeeting::open(session);
    if (OurMeeting::is(folder)) recordSignIn(folder);
}

void ChainAttempt::recordSignIn(const platform::OpenFolder& folder) const {
    const auto record = SessionState::record(folder);
    // Has to be read before the update below, which would otherwise make every session look
    // flagged already and silence the notice.
    const bool alreadyFlagged = record && record->contains("llm_sign_in");
    SessionState::update(folder, {{"llm_sign_in", signInBackend ? std::optional<nlohmann::json>(*signInBackend)
                                                                 : std::nullopt}});
    if (!signInBackend || alreadyFlagged) return;
    postUserNotice({localised("Claude Code needs signing in", "Claude Code просит войти заново"),
                    localised("Summaries and names will wait. Run claude auth login in a terminal, then Finish processing "
                              "in Recordings.",
                              "Саммари и имена подождут. Выполните claude auth login в терминале и нажмите «Завершить "
                              "обработку» в окне записей."),
                    std::nullopt, std::string("veskapp.scribwell.sign-in")});
}

}  // namespace scribwell
