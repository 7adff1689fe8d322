/*
 * Holds the part of a back-end that doesn't depend on the service behind it: its fixed properties,
 * a wrapper that turns a plain function into a back-end, the narrowing of a list by name, and the
 * excerpt taken from error bodies.
 */
#include "scribwell/core/LLM/LLMBackend.h"

#include "scribwell/core/Config/Credentials.h"

#include "scribwell/core/LLM/Utf8.h"

namespace scribwell {
namespace {

class FunctionBackend final : public LLMBackend {
public:
    FunctionBackend(std::string name, std::optional<std::string> model, std::optional<int> promptLimit,
                    bool isUnchosenFallback, Call call)
        : LLMBackend(std::move(name), std::move(model), promptLimit, isUnchosenFallback), call_(std::move(call)) {}

    std::string call(const std::string& system, const std::string& prompt, std::stop_token stop) const override {
        // The wrapped function can be entered from several threads at once, so any state it
        // captures needs its own guarding.
        return call_(system, prompt, stop);
    }

private:
    Call call_;
};

}  // namespace

LLMBackend::LLMBackend(std::string name, std::optional<std::string> model, std::optional<int> promptLimit,
                       bool isUnchosenFallback)
    : name_(std::move(name)),
      model_(std::move(model)),
      promptLimit_(promptLimit),
      isUnchosenFallback_(isUnchosenFallback) {}

LLMBackend::~LLMBackend() = default;

std::shared_ptr<LLMBackend> LLMBackend::make(std::string name, std::optional<std::string> model,
                                             std::optional<int> promptLimit, bool isUnchosenFallback, Call call) {
    return std::make_shared<FunctionBackend>(std::move(name), std::move(model), promptLimit, isUnchosenFallback,
                                             std::move(call));
}

// An unknown name gives an empty list, not an error. Null entries are dropped only when narrowing;
// "auto" hands them on.
LLMBackend::List LLMBackend::chain(const std::string& preference, const List& backends) {
    if (preference == "auto") return backends;
    List chosen;
    for (const auto& backend : backends)
        if (backend && backend->name() == preference) chosen.push_back(backend);
    return chosen;
}

// The cut counts bytes and may split a multi-byte character, so the repair comes last.
std::string LLMBackend::text(const std::string& data) {
    // Secrets go before the cut, so that no piece of one is left at its end.
    return utf8::repaired(std::string_view(Credentials::withoutSecrets(data)).substr(0, 400));
}

}  // namespace scribwell
