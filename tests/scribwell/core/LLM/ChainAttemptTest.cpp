/*
 * Checks how failures of language model backends are sorted and what follows from them. LLMError
 * answers four separate questions about an exception; ChainAttempt::note combines the answers with
 * the backend's fallback flag into the flags of one attempt, and verdict turns those flags and the
 * number of earlier deferrals into waiting or giving up. A sign-in problem also goes through
 * recordSignIn, which stores it with the session and raises a notice. The failures are built by
 * hand, so no model is contacted.
 */
#include "scribwell/core/LLM/ChainAttempt.h"

#include <gtest/gtest.h>

#include "scribwell/core/Support/UserNotice.h"

#include <cerrno>
#include <system_error>

#include "platform/fs/AtomicFile.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/OpenAICompatible.h"
#include "scribwell/core/LLM/Subprocess.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"
#include "tests/support/MeetingRecord.h"

using scribwell::ChainAttempt;
using scribwell::LLMBackend;
using scribwell::LLMError;

namespace {

// One failure with the four answers expected for it. `raise` throws the failure instead of holding
// it, because an exception stored as a std::exception value would lose its own type, which the
// classification needs.
struct Case {
    const char* what;
    std::function<void()> raise;
    bool transient, unreachable, usageLimit, signIn;
};

void expectClassified(const Case& c) {
    try {
        c.raise();
        // Without this, a case that throws nothing would pass unchecked. FAIL returns from this
        // helper only, so the remaining cases still run.
        FAIL() << c.what << ": nothing thrown";
    } catch (const std::exception& e) {
        EXPECT_EQ(LLMError::isTransient(e), c.transient) << c.what;
        EXPECT_EQ(LLMError::isUnreachable(e), c.unreachable) << c.what;
        EXPECT_EQ(LLMError::isUsageLimit(e), c.usageLimit) << c.what;
        EXPECT_EQ(LLMError::needsSignIn(e), c.signIn) << c.what;
    }
}

TEST(LLMErrorTest, ClassifiesEveryKindOfFailure) {
    using platform::NetError;
    using platform::UrlErrorCode;
    // Makes a thrower for one errno value. The code is captured by value because the thrower runs
    // after this lambda has returned.
    auto posix = [](int code) { return [code] { throw std::system_error(code, std::generic_category(), "x"); }; };
    // The flags stand in the order transient, unreachable, usage limit, sign-in, and don't imply
    // one another: 429 is transient and a usage limit, a 403 that mentions a quota is only a usage
    // limit, and ETIMEDOUT is transient without being unreachable. For a tool that exited, the
    // text decides, whatever its case, as "/LOGIN" shows. An HTTP 401 isn't taken as a request to
    // sign in.
    const Case cases[] = {
        {"exit asking to log in", [] { throw LLMError::exit(1, "Error: Please Run /LOGIN first"); }, true, false, false, true},
        {"exit with 429", [] { throw LLMError::exit(1, "API error 429"); }, true, false, true, false},
        {"exit refused", [] { throw LLMError::exit(1, "ECONNREFUSED 127.0.0.1"); }, true, true, false, false},
        {"exit with a plain bug", [] { throw LLMError::exit(2, "TypeError: undefined"); }, false, false, false, false},
        {"http 429", [] { throw LLMError::http(429, "slow down"); }, true, false, true, false},
        {"http 500", [] { throw LLMError::http(500, "oops"); }, true, false, false, false},
        {"http 401", [] { throw LLMError::http(401, "bad key"); }, false, false, false, false},
        {"http 403 quota", [] { throw LLMError::http(403, "Quota exceeded"); }, false, false, true, false},
        {"empty", [] { throw LLMError::emptyResponse("ollama"); }, false, false, false, false},
        {"malformed", [] { throw LLMError::malformedResponse("ollama"); }, false, false, false, false},
        {"redirected elsewhere", [] { throw LLMError::redirected("vesky", "https://a.test", "https://b.test"); }, false,
         false, false, false},
        {"timed out", [] { throw NetError(UrlErrorCode::timedOut, "t"); }, true, false, false, false},
        {"cannot connect", [] { throw NetError(UrlErrorCode::cannotConnectToHost, "c"); }, true, true, false, false},
        {"bad server response", [] { throw NetError(UrlErrorCode::badServerResponse, "b"); }, false, false, false, false},
        {"ECONNREFUSED", posix(ECONNREFUSED), true, true, false, false},
        {"ETIMEDOUT", posix(ETIMEDOUT), true, false, false, false},
        {"ENOENT", posix(ENOENT), false, false, false, false},
        {"output too large",
         [] { throw scribwell::Subprocess::Failure(scribwell::Subprocess::Failure::Kind::outputTooLarge); }, false, false,
         false, false},
        {"refused address", [] { throw scribwell::OpenAICompatible::EndpointError::invalid("x"); }, false, false, false,
         false},
    };
    for (const auto& c : cases) expectClassified(c);
}

TEST(LLMErrorTest, Descriptions) {
    EXPECT_STREQ(LLMError::emptyResponse("codex-cli").what(), "codex-cli returned nothing");
    EXPECT_STREQ(LLMError::malformedResponse("vesky").what(), "vesky returned an unexpected shape");
    EXPECT_STREQ(LLMError::http(529, "busy").what(), "HTTP 529: busy");
    EXPECT_STREQ(LLMError::exit(1, "no").what(), "exited 1: no");
}

// A backend with a name and a fallback flag whose call merely returns an empty string. The tests
// here look at the name and the flag and don't make the call.
std::shared_ptr<LLMBackend> backend(const std::string& name, bool fallback) {
    return LLMBackend::make(name, std::nullopt, std::nullopt, fallback,
                            [](const std::string&, const std::string&, std::stop_token) { return std::string(); });
}

TEST(ChainAttemptTest, AnUnchosenFallbackThatCannotBeReachedIsNotTransient) {
    auto refused = platform::NetError(platform::UrlErrorCode::cannotConnectToHost, "refused");
    ChainAttempt unchosen;
    // The same refusal is noted here and for `chosen` below, and only the fallback flag differs. A
    // fallback nobody chose gives no reason to wait when it can't be reached, whereas a chosen
    // backend does. Neither counts as reached.
    unchosen.note(refused, *backend("ollama", true));
    EXPECT_FALSE(unchosen.anyTransient);
    EXPECT_FALSE(unchosen.anyReached);

    ChainAttempt chosen;
    chosen.note(refused, *backend("ollama", false));
    EXPECT_TRUE(chosen.anyTransient);
    EXPECT_FALSE(chosen.anyReached);

    ChainAttempt signIn;
    // A tool that isn't signed in counts as transient but not as reached. By the rules tested in
    // Verdicts, that defers without counting, so waiting for the user to sign in uses up no
    // deferrals.
    signIn.note(LLMError::exit(1, "Not logged in"), *backend("claude-cli", false));
    EXPECT_EQ(signIn.signInBackend, "claude-cli");
    EXPECT_TRUE(signIn.anyTransient);
    EXPECT_FALSE(signIn.anyReached);
}

TEST(ChainAttemptTest, Verdicts) {
    using Kind = ChainAttempt::Verdict::Kind;
    // The braces set anyTransient, anyReached and signInBackend, in that order.
    ChainAttempt both{true, true, std::nullopt};
    // The argument is the number of deferrals so far, and the verdict carries it one higher: 3
    // becomes 4 and may still wait, while 4 becomes 5 and ends the waiting.
    EXPECT_EQ(both.verdict(3), (ChainAttempt::Verdict{Kind::deferAndCount, 4}));
    EXPECT_EQ(both.verdict(4), (ChainAttempt::Verdict{Kind::giveUpAfterDeferrals, 5}));
    ChainAttempt transientOnly{true, false, std::nullopt};
    // Seven is past the point where counted deferrals end, yet nothing was reached, so the work
    // keeps waiting and the count stays at 7.
    EXPECT_EQ(transientOnly.verdict(7).kind, Kind::deferWithoutCounting);
    EXPECT_EQ(transientOnly.verdict(7).count, 7);
    ChainAttempt permanent{false, true, std::nullopt};
    // Without a transient failure the count plays no part, and 0 gives up just as 9 does.
    EXPECT_EQ(permanent.verdict(0).kind, Kind::giveUpForGood);
    EXPECT_EQ(permanent.verdict(9).kind, Kind::giveUpForGood);
}

TEST(ChainAttemptTest, SignInIsRecordedAndNotifiedOncePerSession) {
    testsupport::TempDir session;
    platform::writeFileAtomically(session / "meta.json", testsupport::meetingRecordText("{}"));
    std::vector<std::string> notices;
    // The route fills `notices` through a reference, so the vector is declared first and outlives
    // it.
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) {
        notices.push_back(n.title + "|" + n.body + "|" + n.replacing.value_or(""));
    });
    ChainAttempt attempt;
    attempt.signInBackend = "claude-cli";
    attempt.recordSignIn(session.path());
    // Recording the same backend again keeps the stored value and must not raise a second notice.
    attempt.recordSignIn(session.path());
    EXPECT_EQ(scribwell::SessionState::value(session.path(), "llm_sign_in"), nlohmann::json("claude-cli"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "Claude Code needs signing in|Summaries and names will wait. Run claude auth login in a terminal, then "
              "Finish processing in Recordings.|veskapp.scribwell.sign-in");

    // An attempt without a sign-in problem removes the value stored by an earlier one, so calling
    // recordSignIn after a good attempt ends the waiting state.
    ChainAttempt{}.recordSignIn(session.path());
    EXPECT_FALSE(scribwell::SessionState::value(session.path(), "llm_sign_in").has_value());
}

TEST(LLMBackendTest, ChainNarrowsToTheExactName) {
    LLMBackend::List list = {backend("claude-cli", false), backend("ollama", true)};
    // "auto" keeps the whole list in play. A backend's name keeps only the exact match, so
    // "Ollama" with a capital gives an empty chain and doesn't fall back on the others.
    EXPECT_EQ(LLMBackend::chain("auto", list).size(), 2u);
    auto only = LLMBackend::chain("ollama", list);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]->name(), "ollama");
    EXPECT_TRUE(LLMBackend::chain("Ollama", list).empty());
}

}  // namespace
