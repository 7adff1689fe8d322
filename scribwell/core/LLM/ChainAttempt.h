#pragma once
// The record of one walk over the back-end chain: what the failures meant,
// and from that, once every back-end has failed, whether the job waits (and
// whether that wait counts) or is given up.
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

class LLMBackend;

struct ChainAttempt {
    // Some back-end failed in a way that may pass by itself.
    bool anyTransient = false;
    // Some back-end was reached and failed for another reason than being
    // unreachable or needing sign-in.
    bool anyReached = false;
    // The last back-end whose failure asks the user to sign in again.
    std::optional<std::string> signInBackend;

    struct Verdict {
        enum class Kind { deferAndCount, deferWithoutCounting, giveUpAfterDeferrals, giveUpForGood };
        Kind kind;
        // The new count (deferAndCount, giveUpAfterDeferrals); the stored one otherwise.
        int count;
        bool operator==(const Verdict&) const = default;
    };

    static constexpr int maxDeferrals = 4;

    void note(const std::exception& error, const LLMBackend& backend);
    Verdict verdict(int deferrals) const;

    // Writes or clears the session's "llm_sign_in" and tells the user the
    // first time a session waits for a sign-in.
    void recordSignIn(const std::filesystem::path& session) const;
    // The same in a meeting's folder already open and judged.
    void recordSignIn(const platform::OpenFolder& folder) const;
};

}  // namespace scribwell
