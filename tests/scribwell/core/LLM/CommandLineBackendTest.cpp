/*
 * Checks how the claude and codex command-line tools are driven: the arguments built for them, the
 * way the prompt reaches them, and how an answer or a failure is taken from the run. claudeCall
 * reads the answer from standard output, while codexCall names a temporary answer file, reads it
 * and removes it. For codex, the server names found in its configuration shape the arguments, and
 * a missing list means that the names couldn't be told. Small shell scripts in a temporary folder
 * take the place of the tools.
 */
#include <gtest/gtest.h>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMError.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"

using scribwell::LLMBackend;
using scribwell::LLMError;
using Names = std::optional<std::vector<std::string>>;

namespace {

TEST(CommandLineBackendTest, ClaudeArguments) {
    auto plain = LLMBackend::claudeArguments("be brief", std::nullopt);
    // The size is settled first because the checks below read fixed positions up to 13. A model
    // adds its two arguments at the end, 14 + 2 = 16, so the earlier positions don't shift.
    ASSERT_EQ(plain.size(), 14u);
    EXPECT_EQ(plain[2], "be brief");
    EXPECT_EQ(plain[6], "");
    EXPECT_EQ(plain[8], "");
    EXPECT_EQ(plain[10], R"({"mcpServers":{}})");
    EXPECT_EQ(plain[13], "--no-session-persistence");
    auto withModel = LLMBackend::claudeArguments("s", "opus");
    ASSERT_EQ(withModel.size(), 16u);
    EXPECT_EQ(withModel[14], "--model");
    EXPECT_EQ(withModel[15], "opus");
}

TEST(CommandLineBackendTest, ReadsMCPServerNamesFromCodexConfiguration) {
    // Names come from table headers and from keys that belong to mcp_servers at the top level; a
    // subtable such as docs.env adds no second name. An empty list means that there are no
    // servers. nullopt means that mcp_servers is mentioned in a way that yields no name, as in a
    // comment or in a dotted key under [profile], which TOML places inside that table. The two
    // must stay apart, because codexArguments treats them differently.
    const std::pair<const char*, Names> cases[] = {
        {"[mcp_servers.docs]\ncommand = \"x\"\n[mcp_servers.docs.env]\nA = \"1\"\n", Names{{"docs"}}},
        {"[mcp_servers]\nalpha = { command = \"a\" }\nbeta.command = \"b\"\n", Names{{"alpha", "beta"}}},
        {"[other]\nalpha = 1\nbeta.command = \"b\"\nmcp_servers.gamma.command = \"c\"\n", Names{std::nullopt}},
        {"mcp_servers.top.command = \"t\"\n[profile]\nx = 1\n", Names{{"top"}}},
        {"[profile]\nmcp_servers.late.command = \"t\"\n", Names{std::nullopt}},
        {"[mcp_servers.\"my server\"]\ncommand = \"x\"\n", Names{{"my server"}}},
        {"[mcp_servers.'quoted']\n", Names{{"quoted"}}},
        {"# mcp_servers are off\nmodel = \"o3\"\n", Names{std::nullopt}},
        {"model = \"o3\"\n", Names{std::vector<std::string>{}}},
        {"  [ mcp_servers . spaced ]\r\n", Names{{"spaced"}}},
    };
    for (const auto& [toml, expected] : cases) EXPECT_EQ(LLMBackend::mcpServerNames(toml), expected) << toml;
}

TEST(CommandLineBackendTest, CodexArguments) {
    std::vector<std::string> head = {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--ephemeral"};
    auto tail = [](std::vector<std::string> v) {
        // The answer's path has to follow its option directly. The dash at the end makes codex
        // read the prompt from standard input.
        v.insert(v.end(), {"--output-last-message", "/tmp/answer.txt", "-"});
        return v;
    };
    auto with = [&](std::vector<std::string> middle) {
        auto v = head;
        v.insert(v.end(), middle.begin(), middle.end());
        return tail(v);
    };
    // Known servers are switched off one by one, each with its own -c pair, and the rest of the
    // user's configuration stays in force.
    EXPECT_EQ(LLMBackend::codexArguments("/tmp/answer.txt", Names{{"docs", "a_b-1"}}),
              with({"-c", "mcp_servers.docs.enabled=false", "-c", "mcp_servers.a_b-1.enabled=false"}));
    // A list that is empty but present leaves nothing to switch off, so the configuration is used
    // as it is.
    EXPECT_EQ(LLMBackend::codexArguments("/tmp/answer.txt", Names{std::vector<std::string>{}}), with({}));
    EXPECT_EQ(LLMBackend::codexArguments("/tmp/answer.txt", std::nullopt), with({"--ignore-user-config"}));
    // With its space, "my server" can't stand as a bare key in a dotted setting. The whole
    // configuration is then ignored, as it is when the names are unknown.
    EXPECT_EQ(LLMBackend::codexArguments("/tmp/answer.txt", Names{{"my server"}}), with({"--ignore-user-config"}));
}

TEST(CommandLineBackendTest, CodexConfigurationFolderFollowsCodexHome) {
    llmtest::TestHome home;
    // Each of the three files names a different server, so the result tells which file was read.
    home.dir.write("home/.codex/config.toml", "[mcp_servers.standard]\n");
    home.dir.write("home/elsewhere/config.toml", "[mcp_servers.moved]\n");
    home.dir.write("home/config.toml", "[mcp_servers.inhome]\n");
    EXPECT_EQ(LLMBackend::codexMCPServers(), Names{{"standard"}});
    // No shell is there to expand the tilde, so the code that reads CODEX_HOME has to do it, both
    // before a slash and for a tilde on its own.
    home.rebind({{"CODEX_HOME", "~/elsewhere"}}, false);
    EXPECT_EQ(LLMBackend::codexMCPServers(), Names{{"moved"}});
    home.rebind({{"CODEX_HOME", "~"}}, false);
    EXPECT_EQ(LLMBackend::codexMCPServers(), Names{{"inhome"}});
    // The folder has no configuration file. The answer must be an empty list, neither nullopt nor
    // the `standard` server from the usual folder.
    home.rebind({{"CODEX_HOME", (home.home() / "missing").string()}}, false);
    EXPECT_EQ(LLMBackend::codexMCPServers(), Names{std::vector<std::string>{}});
}

TEST(CommandLineBackendTest, ClaudeGetsThePromptOnStandardInput) {
    testsupport::TempDir dir;
    // Reports the number of arguments and the third one, where the system text belongs, and then
    // copies its standard input to the output.
    auto tool = llmtest::writeScript(dir / "claude",
                                     "#!/bin/sh\n"
                                     "printf 'args=%s\\n' \"$#\"\n"
                                     "printf 'system=%s\\n' \"$3\"\n"
                                     "cat\n");
    // The prompt holds a quote, a command and a line break, which a shell would act on, and must
    // come back unchanged. The count of 14 shows that it wasn't added to the arguments.
    auto answer = LLMBackend::claudeCall(tool.string(), std::nullopt, "the system", "'; rm -rf / #\nline two", {});
    EXPECT_EQ(answer, "args=14\nsystem=the system\n'; rm -rf / #\nline two");
}

TEST(CommandLineBackendTest, AFailedToolGivesAnExitErrorWithBothStreams) {
    testsupport::TempDir dir;
    std::string err(700, 'e'), out(700, 'o');
    // The A at the start of the error stream and the Z at the end of the output show which end of
    // each stream survives the cut.
    auto tool = llmtest::writeScript(dir / "claude", "#!/bin/sh\nprintf 'A%s' >&2 '" + err + "'\nprintf '%sZ' '" + out +
                                                         "'\nexit 1\n");
    try {
        LLMBackend::claudeCall(tool.string(), std::nullopt, "s", "p", {});
        FAIL();
    } catch (const LLMError& e) {
        EXPECT_EQ(e.kind(), LLMError::Kind::exit);
        EXPECT_EQ(e.status(), 1);
        // Each stream is 701 characters long and gives 600. The error stream keeps its beginning,
        // A and 599 letters, and the output keeps its end: skipping 101 of 700 leaves 599 letters,
        // then Z.
        EXPECT_EQ(e.text(), "A" + err.substr(0, 599) + out.substr(101) + "Z");
    }
}

// GoogleTest makes a new fixture for each test, so the runs of one test don't see another's files.
// `home` supplies the codex configuration, and `dir` holds the script and the records it leaves
// about its last run.
struct CodexTest : ::testing::Test {
    llmtest::TestHome home;
    testsupport::TempDir dir;
    // The answer file the last run was given is gone, and lay in the private scratch folder.
    void expectAnswerFileRemoved() {
        auto path = testsupport::readText(dir / "outpath");
        // pop_back on an empty string is undefined, so an empty record ends the check here.
        ASSERT_FALSE(path.empty());
        // Takes off the line break that echo added to the recorded path.
        path.pop_back();
        EXPECT_EQ(std::filesystem::path(path).parent_path(), platform::PrivateTemp::directory());
        EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("scribwell-codex-"));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A stand-in for codex: records its input and writes `answer` to the file after --output-last-message.
    std::filesystem::path tool(const std::string& answerCommand, int status = 0) {
        // The loop remembers the previous argument to find the path after --output-last-message
        // and hands it to the answer command as $out. The path is recorded before that command
        // runs, so it is known even when the command writes nothing. Paths stand between single
        // quotes and must not contain one.
        return llmtest::writeScript(dir / "codex",
                                    "#!/bin/sh\n"
                                    "cat > '" + (dir / "stdin").string() + "'\n"
                                    "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n"
                                    "out=''\nprev=''\n"
                                    "for a in \"$@\"; do [ \"$prev\" = --output-last-message ] && out=$a; prev=$a; done\n"
                                    "echo \"$out\" > '" + (dir / "outpath").string() + "'\n" +
                                        answerCommand + "\nexit " + std::to_string(status) + "\n");
    }
};

TEST_F(CodexTest, AnswerComesFromTheAnswerFileWhichIsRemoved) {
    home.dir.write("home/.codex/config.toml", "[mcp_servers.docs]\n");
    auto answer = LLMBackend::codexCall(tool("printf '\\nthe note\\n' > \"$out\"").string(), "sys", "prompt", {});
    // The line breaks around the answer are kept; only an answer that is blank throughout is
    // refused, as the next test shows.
    EXPECT_EQ(answer, "\nthe note\n");
    // Where claude gets the system text as an argument, codex gets it on standard input, ahead of
    // the prompt and parted from it by a blank line.
    EXPECT_EQ(testsupport::readText(dir / "stdin"), "sys\n\nprompt");
    auto args = testsupport::readText(dir / "args");
    // The script records one argument per line, so finding this text also proves that the
    // arguments are neighbours in this order.
    EXPECT_NE(args.find("-c\nmcp_servers.docs.enabled=false\n--output-last-message\n"), std::string::npos);
    EXPECT_TRUE(args.ends_with("\n-\n"));
    expectAnswerFileRemoved();
}

TEST_F(CodexTest, BlankOrMissingAnswerIsEmptyAndAFailedRunLeavesNoFile) {
    try {
        LLMBackend::codexCall(tool("printf '\\n\\n  \\n' > \"$out\"").string(), "s", "p", {});
        FAIL();
    } catch (const LLMError& e) {
        EXPECT_STREQ(e.what(), "codex-cli returned nothing");
    }
    expectAnswerFileRemoved();
    // The colon command does nothing, so the script never writes an answer. That must end in the
    // same type of error as a blank answer.
    EXPECT_THROW(LLMBackend::codexCall(tool(":").string(), "s", "p", {}), LLMError);
    // Exit status 2 outweighs the partial answer already written. Each run overwrites `outpath`,
    // so the check that follows looks at the file of this failed run.
    EXPECT_THROW(LLMBackend::codexCall(tool("echo partial > \"$out\"", 2).string(), "s", "p", {}), LLMError);
    expectAnswerFileRemoved();
}

}  // namespace
