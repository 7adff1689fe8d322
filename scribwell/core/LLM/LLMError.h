#pragma once
// The errors of the language-model back-ends, and the classifiers that say
// what any failure of a back-end means: may it pass by itself (transient),
// was the back-end not reached at all, is it a spent allowance, or must the
// user sign in again.
#include <exception>
#include <stdexcept>
#include <string>

namespace scribwell {

class LLMError : public std::runtime_error {
public:
    enum class Kind { emptyResponse, malformedResponse, http, exit, redirected };

    static LLMError emptyResponse(const std::string& backend);
    static LLMError malformedResponse(const std::string& backendOrReason);
    static LLMError http(int status, const std::string& excerpt);
    static LLMError exit(int status, const std::string& excerpt);
    // The back-end's server redirected the request from its origin `from`
    // to `target`, which the request doesn't follow: nothing went there.
    static LLMError redirected(const std::string& backend, const std::string& from, const std::string& target);

    Kind kind() const { return kind_; }
    // The back-end name or reason (empty/malformed/redirected), or the excerpt (http/exit).
    const std::string& text() const { return text_; }
    int status() const { return status_; }

    bool isTransient() const;

    // Classifiers of any error; what they don't know is permanent.
    static bool isTransient(const std::exception& error);
    static bool isUnreachable(const std::exception& error);
    static bool isUsageLimit(const std::exception& error);
    static bool needsSignIn(const std::exception& error);

    bool operator==(const LLMError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && text_ == other.text_;
    }

private:
    LLMError(Kind kind, int status, std::string text, const std::string& description)
        : std::runtime_error(description), kind_(kind), status_(status), text_(std::move(text)) {}

    Kind kind_;
    int status_;
    std::string text_;
};

}  // namespace scribwell
