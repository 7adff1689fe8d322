/*
 * Checks which source an API key is taken from when several could give one: the environment, the
 * configuration, key files in the keys folder or the files of other tools. Each test binds a
 * temporary home, writes the sources it needs there and asks Config for the key. Surrounding white
 * space is trimmed, and blank sources are passed over in favour of the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/env/Environment.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Credentials.h"
#include "tests/support/TempHome.h"

using testsupport::TempHome;
using scribwell::Config;
using scribwell::Credentials;
using scribwell::Home;

TEST(ApiKeys, EnvironmentIsTrimmedAndBlankIsIgnored) {
    {
        TempHome home(Home::Environment{{"OPENAI_API_KEY", "sk-env\n"}});
        EXPECT_EQ(Config::openAIKey(), "sk-env");
    }
    {
        TempHome home(Home::Environment{{"OPENAI_API_KEY", "   "}});
        home.write(".config/vesk-scribwell/keys/openai", "sk-file");
        EXPECT_EQ(Config::openAIKey(), "sk-file");
    }
}

// A bound map replaces the process environment even when it is empty, so a key set in the shell
// that runs the tests can't change their results.
TEST(ApiKeys, AnEmptyHomeEnvironmentHidesTheProcessVariable) {
    ::setenv("ANTHROPIC_API_KEY", "sk-process", 1);
    {
        TempHome home;  // an empty environment map
        EXPECT_EQ(Config::anthropicKey(), std::nullopt);
    }
    ::unsetenv("ANTHROPIC_API_KEY");
}

TEST(ApiKeys, AssemblyAIOrder) {
    TempHome home(Home::Environment{{"ASSEMBLYAI_API_KEY", "from-env"}});
    home.write(".config/vesk-scribwell/keys/assemblyai", "from-keys-folder");
    home.writeConfig(R"({"transcription": {"assemblyai": {"api_key": " inline "}}})");
    EXPECT_EQ(Config::assemblyAIKey(), "from-env");
    {
        // The same folder is bound again without the environment until the block ends, which
        // uncovers the next source, the inline key. It wins over the keys folder.
        Home::Scope noEnv(Home{home.path(), Home::Environment{}, false, nullptr});
        EXPECT_EQ(Config::assemblyAIKey(), "inline");
        // A configured key file is final, even when it gives nothing.
        home.writeConfig(R"({"transcription": {"assemblyai": {"api_key_path": "~/nowhere"}}})");
        EXPECT_EQ(Config::assemblyAIKey(), std::nullopt);
        EXPECT_FALSE(Credentials::hasTranscriptionKey("assemblyai"));
        home.writeConfig(R"({"transcription": {"assemblyai": {"api_key_path": "   "}}})");
        // A blank path counts as not configured, so the search goes on to the keys folder.
        EXPECT_EQ(Config::assemblyAIKey(), "from-keys-folder");
        // An unfamiliar service name reports true, unlike assemblyai above, which reports false
        // while its key is missing.
        EXPECT_TRUE(Credentials::hasTranscriptionKey("something-else"));
    }
}

TEST(ApiKeys, OtherToolsFilesComeLastTokenBeforeApiKey) {
    TempHome home;
    home.write(".config/anthropic/token", "tok\n");
    EXPECT_EQ(Config::anthropicKey(), "tok");
    // The token file comes first, but this one is blank, so api_key beside it is used.
    home.write(".config/elevenlabs/token", "\n");
    home.write(".config/elevenlabs/api_key", "el-key");
    EXPECT_EQ(Config::elevenLabsKey(), "el-key");
}

TEST(ApiKeys, KeyFilesThatAreNotUtf8TextGiveNothing) {
    TempHome home;
    // The length covers the two bytes that can't occur in UTF-8 and the four plain characters
    // after them.
    auto bad = home.write("bad", std::string("\xff\xfe key", 6));
    EXPECT_EQ(Config::secret(bad), std::nullopt);
    EXPECT_EQ(Config::secret(home.path()), std::nullopt);
    EXPECT_EQ(Config::secret(home.path() / "missing"), std::nullopt);
    // A device or FIFO in place of a key file is not read (it never ends, or blocks).
    EXPECT_EQ(Config::secret(std::filesystem::path("/dev/zero")), std::nullopt);
    auto fifo = home.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Config::secret(fifo), std::nullopt);
    auto good = home.write("good", " k\n");
    // Files are tried in order: the bad one is skipped and the next gives the key, trimmed.
    EXPECT_EQ(Config::secret(std::vector<std::filesystem::path>{bad, good}), "k");
}

TEST(ApiKeys, TheSummaryKeyFileOfACompatibleServerIsNeverTakenForTranscription) {
    TempHome home;
    home.write("summary-openai", "sk-summary");
    home.write(".config/vesk-scribwell/keys/openai", "sk-keys");
    home.writeConfig(
        R"({"summary": {"openai_api_key_path": "~/summary-openai", "openai_base_url": "https://openrouter.example/api/v1"}})");
    // With another base URL set, the summary's key belongs to that server, so the keys folder is
    // used. Without the URL, below, the summary's key file comes first.
    EXPECT_EQ(Config::openAIKey(), "sk-keys");
    home.writeConfig(R"({"summary": {"openai_api_key_path": "~/summary-openai"}})");
    EXPECT_EQ(Config::openAIKey(), "sk-summary");
}
