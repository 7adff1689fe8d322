#pragma once
// The home folder from which every per-user path is derived, with the
// environment the key lookup reads and the switches for looking at the
// machine for outside tools and language-model back-ends.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

class LLMBackend;

struct Home {
    using Environment = std::map<std::string, std::string>;
    using LanguageModels = std::function<std::vector<std::shared_ptr<LLMBackend>>(const std::string& preference)>;

    std::filesystem::path url;
    // Absent: the process environment, read each time. An empty map: no variables.
    std::optional<Environment> environment;
    bool discoversTools = true;
    // When set, back-end discovery answers with this instead of looking at the machine.
    LanguageModels languageModels;
    // Where the local model server answers when the configuration names no
    // address. Nothing (the process's home): SCRIBWELL_OLLAMA_URL when the
    // environment sets it, else the machine's own, the configuration's
    // default. A home made for one task (each test's) reaches no server of
    // the machine unless it names one: by default its address is a closed
    // port.
    std::optional<std::string> localModelServer = std::string(closedAddress);
    static constexpr const char* closedAddress = "http://127.0.0.1:9";

    // This process's home: the user's home folder, the process environment.
    static const Home& process();
    // The home bound for the current task, else `process()`.
    static Home current();

    // An environment variable as this home sees it.
    std::optional<std::string> environmentValue(const std::string& name) const;

    // ".config/<service>/token" and ".config/<service>/api_key", in that order.
    std::array<std::filesystem::path, 2> sharedKeyFiles(const std::string& service) const;

    // The path with this home shown as "~".
    std::string abbreviating(const std::string& path) const;

    // Binds a home for the current task and the tasks it starts.
    class Scope {
    public:
        explicit Scope(Home home);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };
};

}  // namespace scribwell
