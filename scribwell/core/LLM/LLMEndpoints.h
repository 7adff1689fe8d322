#pragma once
// The fixed service addresses of the language-model back-ends, as settings
// with their standard values, so a test (or a deployment behind a proxy) can
// point them elsewhere for the current task and the tasks it starts.
#include <string>

namespace scribwell {

struct LLMEndpoints {
    // The Anthropic API; its messages endpoint is "v1/messages" below it.
    std::string anthropicBaseURL = "https://api.anthropic.com";
    // The free summary server: chat completions and "register" below it.
    std::string veskyBaseURL = "https://summaries.vesk.app/v1";
    // Every token the free server issues begins with this.
    std::string veskyTokenPrefix = "vsk_";

    // The task's endpoints, else the standard ones.
    static LLMEndpoints current();

    class Scope {
    public:
        explicit Scope(LLMEndpoints endpoints);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        struct Impl;
        Impl* impl_;
    };
};

}  // namespace scribwell
