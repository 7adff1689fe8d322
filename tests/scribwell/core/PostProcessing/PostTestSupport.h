#pragma once
// Shared set-up of the post-processing and delivery tests: a private home
// with its own configuration, fake language-model back-ends that answer from
// the test, and session folders built the way the recorder leaves them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "tests/support/TempDir.h"

namespace posttest {

// A back-end whose answers come from the test; it records what it was asked.
struct FakeBackend {
    std::string name;
    std::optional<std::string> model;
    std::optional<int> limit;
    bool fallback = false;
    std::function<std::string(const std::string& system, const std::string& prompt)> answer;
    std::vector<std::string> prompts;
    std::vector<std::string> systems;
};

struct TestHome {
    testsupport::TempDir dir;
    std::unique_ptr<scribwell::Home::Scope> scope;
    std::vector<std::shared_ptr<FakeBackend>> backends;

    TestHome();
    std::filesystem::path home() const { return dir.path() / "home"; }
    std::filesystem::path root() const { return dir.path() / "Recordings"; }
    void writeConfig(const nlohmann::json& config) const;
    void writeRawConfig(const std::string& text) const;
    std::shared_ptr<FakeBackend> addBackend(const std::string& name,
                                            std::function<std::string(const std::string&, const std::string&)> answer);

    // A session folder under the root with its record "meta.json" (`meta`,
    // with the keys every record has where it lacks them) and, when given, a
    // transcript.
    std::filesystem::path session(const std::string& name, const nlohmann::json& meta,
                                  const std::optional<scribwell::Transcript>& transcript = std::nullopt) const;
};

// A transcript from (speaker, text) lines, one second apart.
scribwell::Transcript transcriptOf(const std::vector<std::pair<std::string, std::string>>& lines);

nlohmann::json meta(const std::filesystem::path& dir);
std::string logOf(const std::filesystem::path& dir);
// The log's lines without their time stamps.
std::vector<std::string> logLines(const std::filesystem::path& dir);

}  // namespace posttest
