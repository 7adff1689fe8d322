/*
 * Checks how command-line tools and local models are found, with small shell scripts in place of
 * the real programs. A lookup tries the installation folders first, then asks one login shell for
 * whatever is still missing, and remembers hits and misses until forget(). The fake login shell
 * leaves a marker file, which shows whether it ran, how often and for which tools. The cache, the
 * folder list and the SHELL variable belong to the whole process, so the fixture sets them up and
 * puts them back around each test.
 */
#include "scribwell/core/LLM/Tooling.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/scribwell/core/LLM/LLMTestSupport.h"
#include "tests/support/LoopbackServer.h"

using scribwell::Tooling;

namespace {

struct ToolingTest : ::testing::Test {
    // The second argument lets this home discover tools; one of the tests rebinds it with false to
    // see the lookup switched off. It stands first because the paths below are built from it.
    llmtest::TestHome home{{}, true};
    std::filesystem::path installed = home.dir / "installed";
    std::filesystem::path other = home.dir / "other";
    std::filesystem::path shellMarker = home.dir / "shell-started";
    std::optional<std::string> savedShell;

    void SetUp() override {
        if (const char* s = std::getenv("SHELL")) savedShell = s;
        // Drops what an earlier test may have left in the cache, which would otherwise answer in
        // place of the folders set next.
        Tooling::forget();
        Tooling::setInstallFolders(std::vector<std::filesystem::path>{other, installed});
        std::filesystem::create_directories(other);
        std::filesystem::create_directories(installed);
    }
    void TearDown() override {
        Tooling::forget();
        Tooling::setInstallFolders(std::nullopt);
        // A SHELL that wasn't set at the start has to be removed again, not set to an empty text.
        if (savedShell)
            ::setenv("SHELL", savedShell->c_str(), 1);
        else
            ::unsetenv("SHELL");
    }
    // A login shell that notes it ran and prints `output`.
    void loginShellPrints(const std::string& output) {
        // The output is used as a printf format inside single quotes, so callers write line breaks
        // as "\\n" and must avoid quotes and percent signs. The script adds a line to the marker
        // at each start, which is how a second start would show.
        auto shell = llmtest::writeScript(home.dir / "fake-shell",
                                          "#!/bin/sh\necho \"$1|$2\" >> '" + shellMarker.string() + "'\nprintf '" +
                                              output + "'\n");
        ::setenv("SHELL", shell.c_str(), 1);
    }
};

// Both places could answer, with different paths. The folder wins, and the missing marker shows
// that the shell wasn't even started.
TEST_F(ToolingTest, InstallFoldersComeBeforeTheLoginShell) {
    auto tool = llmtest::writeScript(installed / "claude", "#!/bin/sh\n");
    loginShellPrints("/somewhere/else/claude\\n");
    EXPECT_EQ(Tooling::path("claude"), tool.string());
    EXPECT_FALSE(std::filesystem::exists(shellMarker));
}

TEST_F(ToolingTest, LoginShellAnswerIsReadFromTheLastUsablePathLine) {
    auto tool = llmtest::writeScript(home.dir / "npm/bin/codex", "#!/bin/sh\n");
    // The path sits between a greeting and an alias line, with white space around it. The reader
    // has to trim it and pass over the later lines, which aren't paths.
    loginShellPrints("Welcome back!\\n  " + tool.string() + "\\t\\ncodex: aliased to codex --fast\\n\\n");
    EXPECT_EQ(Tooling::path("codex"), tool.string());
    EXPECT_EQ(testsupport::readText(shellMarker), "-lic|command -v codex\n");
}

// The tools the installation folders lack share one login shell; each takes
// the last line that names it.
TEST_F(ToolingTest, SeveralToolsShareOneLoginShell) {
    auto claude = llmtest::writeScript(home.dir / "npm/bin/claude", "#!/bin/sh\n");
    auto codex = llmtest::writeScript(home.dir / "brew/bin/codex", "#!/bin/sh\n");
    // An existing script with an absolute path, but not named after a tool asked for. It shows
    // that a line must also match the tool's name to be taken.
    auto greeting = llmtest::writeScript(home.dir / "motd", "#!/bin/sh\n");
    loginShellPrints("Welcome!\\n" + claude.string() + "\\n" + greeting.string() + "\\n" + codex.string() + "\\n");
    // Names claude twice; the marker below lists it once.
    auto found = Tooling::paths({"claude", "codex", "claude"});
    EXPECT_EQ(found["claude"], claude.string());
    EXPECT_EQ(found["codex"], codex.string());
    EXPECT_EQ(Tooling::path("codex"), codex.string());  // from the cache
    // A single line for two tools, and none added by the lookup of codex in between.
    EXPECT_EQ(testsupport::readText(shellMarker), "-lic|command -v claude codex\n");

    // A tool in the installation folders is not asked for; the one left is
    // asked alone, and a tool the shell does not name is a miss.
    Tooling::forget();
    // The marker is only ever appended to, so it has to go before the next round is counted.
    std::filesystem::remove(shellMarker);
    auto local = llmtest::writeScript(installed / "claude", "#!/bin/sh\n");
    found = Tooling::paths({"claude", "codex"});
    EXPECT_EQ(found["claude"], local.string());
    EXPECT_EQ(found["codex"], codex.string());
    EXPECT_EQ(testsupport::readText(shellMarker), "-lic|command -v codex\n");
    Tooling::forget();
    std::filesystem::remove(local);
    std::filesystem::remove(shellMarker);
    // The shell now prints just the greeting script, so both tools are misses although both
    // scripts still exist on disk.
    loginShellPrints(greeting.string() + "\\n");
    found = Tooling::paths({"claude", "codex"});
    EXPECT_EQ(found["claude"], std::nullopt);
    EXPECT_EQ(found["codex"], std::nullopt);
    EXPECT_EQ(testsupport::readText(shellMarker), "-lic|command -v claude codex\n");
}

// The tool appears after the first miss, yet the second lookup still finds nothing. Only forget()
// makes the folders be searched again.
TEST_F(ToolingTest, AMissIsRememberedUntilForget) {
    loginShellPrints("");
    EXPECT_EQ(Tooling::path("claude"), std::nullopt);
    auto tool = llmtest::writeScript(installed / "claude", "#!/bin/sh\n");
    EXPECT_EQ(Tooling::path("claude"), std::nullopt);
    Tooling::forget();
    EXPECT_EQ(Tooling::path("claude"), tool.string());
}

// The tool is installed and the shell would answer, so only the switch on the home can explain the
// empty results. It covers single lookups, lists and local models alike.
TEST_F(ToolingTest, AHomeThatDoesNotDiscoverToolsFindsNothing) {
    llmtest::writeScript(installed / "claude", "#!/bin/sh\n");
    loginShellPrints("/x\\n");
    home.rebind({}, false);
    EXPECT_EQ(Tooling::path("claude"), std::nullopt);
    EXPECT_EQ(Tooling::paths({"claude", "codex"})["claude"], std::nullopt);
    EXPECT_EQ(Tooling::ollamaModels(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(shellMarker));
}

TEST_F(ToolingTest, VersionIsTheFirstNonEmptyLineCutTo60Characters) {
    // Fails unless it is called with --version, so a result also proves the argument. The line
    // wanted follows an empty one and has spaces on both sides, which are trimmed.
    auto tool = llmtest::writeScript(installed / "claude",
                                     "#!/bin/sh\n[ \"$1\" = --version ] || exit 9\nprintf '\\n   2.1.0 (Claude Code)  \\nmore\\n'\n");
    // Prints 7 padded to 70 digits, that is 69 zeros and the 7. Cut to 60 characters, only zeros
    // remain.
    auto longTool = llmtest::writeScript(installed / "codex", "#!/bin/sh\nprintf '%070d\\n' 7\n");
    // Prints a plausible version but ends with an error, so its output must not be used.
    auto failing = llmtest::writeScript(installed / "broken", "#!/bin/sh\necho 1.0\nexit 1\n");
    auto& cache = Tooling::Cache::shared();
    EXPECT_EQ(cache.version("claude", tool.string()), "2.1.0 (Claude Code)");
    EXPECT_EQ(cache.version("codex", longTool.string()), std::string(59, '0') + "0");
    EXPECT_EQ(cache.version("codex", longTool.string())->size(), 60u);
    EXPECT_EQ(cache.version("broken", failing.string()), std::nullopt);
}

TEST_F(ToolingTest, LocalModelsComeFromTheConfiguredServerOrNothing) {
    testsupport::LoopbackServer server;
    server.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"models":[{"name":"qwen3:8b","size":5}]})", "application/json");
    });
    server.start();
    // The server's address is known only once it has started, so the config is written after that.
    home.writeConfig(R"({"summary":{"ollama_base_url":")" + server.baseUrl() + R"("}})");
    auto models = Tooling::ollamaModels();
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 1u);
    EXPECT_EQ((*models)[0].name, "qwen3:8b");
    server.stop();
    // No value, rather than an empty list, so a caller can tell a silent server from one without
    // models.
    EXPECT_EQ(Tooling::ollamaModels(), std::nullopt);  // nobody answers
    home.writeConfig(R"({"summary":{"ollama_base_url":"http://192.168.1.20:11434"}})");
    EXPECT_EQ(Tooling::ollamaModels(), std::nullopt);  // refused address
}

}  // namespace
