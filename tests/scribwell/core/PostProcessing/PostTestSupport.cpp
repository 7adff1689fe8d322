/*
 * Gives the tests a private home, scripted language-model back-ends and session folders on disk,
 * then reads back what a run left there. Constructing a TestHome puts its settings in force
 * through the scope it holds, and code under test reaches the fakes through the languageModels
 * hook. The hook reads the shared list of back-ends at each call, so a test may add, change or
 * clear them between runs.
 */
#include "tests/scribwell/core/PostProcessing/PostTestSupport.h"

#include <sstream>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "tests/support/MeetingRecord.h"

namespace posttest {
using nlohmann::json;

TestHome::TestHome() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(root());
    scribwell::Home h;
    h.url = home();
    h.environment = scribwell::Home::Environment{};
    h.discoversTools = false;
    // Capturing this ties the hook to the object's address, so a TestHome must stay where it was
    // built while the scope is in force.
    h.languageModels = [this](const std::string& preference) {
        scribwell::LLMBackend::List list;
        // A fake's fields are copied over here, so a test can still set model or fallback after
        // addBackend, before the next run. The inner closure shares ownership, which keeps a fake
        // alive after backends is cleared.
        for (auto fake : backends)
            list.push_back(scribwell::LLMBackend::make(
                fake->name, fake->model, fake->limit, fake->fallback,
                [fake](const std::string& system, const std::string& prompt, std::stop_token) {
                    // Recorded before answering, so a request is kept even when the answer throws.
                    fake->systems.push_back(system);
                    fake->prompts.push_back(prompt);
                    return fake->answer(system, prompt);
                }));
        return scribwell::LLMBackend::chain(preference, list);
    };
    scope = std::make_unique<scribwell::Home::Scope>(std::move(h));
}

void TestHome::writeConfig(const json& config) const { writeRawConfig(config.dump(2)); }

void TestHome::writeRawConfig(const std::string& text) const {
    auto folder = home() / ".config/vesk-scribwell";
    std::filesystem::create_directories(folder);
    platform::writeFileAtomically(folder / "config.json", text);
}

std::shared_ptr<FakeBackend> TestHome::addBackend(const std::string& name,
                                                  std::function<std::string(const std::string&, const std::string&)> answer) {
    auto fake = std::make_shared<FakeBackend>();
    fake->name = name;
    fake->answer = std::move(answer);
    backends.push_back(fake);
    return fake;
}

std::filesystem::path TestHome::session(const std::string& name, const json& meta,
                                        const std::optional<scribwell::Transcript>& transcript) const {
    auto dir = root() / name;
    std::filesystem::create_directories(dir);
    platform::writeFileAtomically(dir / "meta.json", platform::jsonText(testsupport::meetingRecord(meta)));
    if (transcript) transcript->write(dir);
    return dir;
}

scribwell::Transcript transcriptOf(const std::vector<std::pair<std::string, std::string>>& lines) {
    scribwell::Transcript t;
    t.engine = "whisper";
    t.model = "tiny";
    t.created_at = "2026-12-01T10:00:00Z";
    // Segments touch: two lines give 0 to 1000 and 1000 to 2000.
    int64_t at = 0;
    for (const auto& [speaker, text] : lines) {
        t.segments.push_back({speaker, at, at + 1000, text});
        at += 1000;
    }
    return t;
}

json meta(const std::filesystem::path& dir) { return scribwell::SessionState::record(dir).value_or(json::object()); }

std::string logOf(const std::filesystem::path& dir) { return testsupport::readText(dir / "transcribe.log"); }

std::vector<std::string> logLines(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::istringstream in(logOf(dir));
    std::string line;
    while (std::getline(in, line)) {
        // Cuts at the first space; a line without one is kept whole.
        auto space = line.find(' ');
        out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
}

}  // namespace posttest
