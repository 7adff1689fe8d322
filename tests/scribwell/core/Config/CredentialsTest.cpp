/*
 * Pins where each service's key file lies, whether the program may write it, and how keys are
 * stored and read back. A Slot joins a path with whether the configuration named it. The slot
 * tests only resolve paths, while the file tests create files and check their contents and
 * permission bits. Both work under a TempHome, which must be made first because "~" and the keys
 * folder are resolved against the current home.
 */
#include <gtest/gtest.h>

#include "scribwell/core/Config/Credentials.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/Config/ConfigTestSupport.h"
#include "tests/support/TempHome.h"

using testsupport::TempHome;
using nlohmann::json;
using scribwell::Config;
using scribwell::Credentials;
using Slot = Credentials::Slot;
using scribwell::Home;
namespace fs = std::filesystem;

TEST(CredentialSlots, DefaultsLieInTheKeysFolder) {
    TempHome home;
    const fs::path keys = Config::keysDir();
    // An unknown transcription service gets AssemblyAI's file. The openai-api backend moves to a
    // file of its own once the address points to another server, which keeps that server's key
    // apart from OpenAI's.
    struct Case {
        Slot slot;
        fs::path expected;
    } cases[] = {
        {Credentials::transcriptionSlot("elevenlabs", std::nullopt), keys / "elevenlabs"},
        {Credentials::transcriptionSlot("openai", std::nullopt), keys / "openai"},
        {Credentials::transcriptionSlot("whatever", std::nullopt), keys / "assemblyai"},
        {Credentials::summarySlot("anthropic-api", std::nullopt), keys / "anthropic"},
        {Credentials::summarySlot("openai-api", std::nullopt), keys / "openai"},
        {Credentials::summarySlot("openai-api", json{{"summary", {{"openai_base_url", "https://groq.example/v1"}}}}),
         keys / "openai-compatible"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.slot, (Slot{c.expected, false}));
        EXPECT_TRUE(c.slot.isScribWells()) << c.expected;
    }
}

TEST(CredentialSlots, ConfiguredFilesAndWhoMayWriteThem) {
    TempHome home;
    Config::Object outside = json{{"transcription", {{"assemblyai", {{"api_key_path", "~/secrets/aai"}}}}}};
    Slot slot = Credentials::transcriptionSlot("assemblyai", outside);
    EXPECT_EQ(slot, (Slot{home.path() / "secrets/aai", true}));
    EXPECT_FALSE(slot.isScribWells());
    // The path was expanded for the slot and is shortened again for the sentence, so the user sees
    // it as written in the configuration.
    EXPECT_EQ(Credentials::notOursToWrite(slot), "your config reads this key from ~/secrets/aai — put it there yourself");
    {
        scribwell::interface_language::Scope ru(scribwell::InterfaceLanguage::russian);
        // A path outside the home has nothing to shorten and is shown in full.
        EXPECT_EQ(Credentials::notOursToWrite(Slot{"/etc/k", true}),
                  "в настройках ключ читается из /etc/k — положите его туда сами");
    }
    // The ".." is resolved before the comparison, so this path is inside the keys folder. Location
    // decides who may write: being named in the configuration does not by itself rule the program
    // out.
    Config::Object inside = json{{"transcription", {{"assemblyai", {{"api_key_path", "~/.config/vesk-scribwell/keys/../keys/mine"}}}}}};
    EXPECT_TRUE(Credentials::transcriptionSlot("assemblyai", inside).isScribWells());
    // A sibling folder whose name merely begins like the keys folder's is not ours.
    Config::Object sibling = json{{"transcription", {{"assemblyai", {{"api_key_path", "~/.config/vesk-scribwell/keys2/k"}}}}}};
    EXPECT_FALSE(Credentials::transcriptionSlot("assemblyai", sibling).isScribWells());
    // A lone "~" is the home itself, with nothing after it to append.
    Config::Object home1 = json{{"transcription", {{"assemblyai", {{"api_key_path", "~"}}}}}};
    EXPECT_EQ(Credentials::transcriptionSlot("assemblyai", home1).path, home.path());
    // A blank path counts as unset, so the slot is the default one and not marked as named.
    Config::Object blank = json{{"transcription", {{"assemblyai", {{"api_key_path", "  "}}}}}};
    EXPECT_FALSE(Credentials::transcriptionSlot("assemblyai", blank).isNamedInConfig);
}

TEST(CredentialFiles, WriteSecretCreatesPrivateFoldersAndAPrivateFileAtOnce) {
    TempHome home;
    fs::path file = home.path() / "a/b/key";
    // Neither folder exists yet. The call creates both, and the outer one must be as private as
    // the inner.
    Credentials::writeSecret("sk-123", file);
    EXPECT_EQ(testsupport::readText(file), "sk-123");
    EXPECT_EQ(configtest::modeOf(file), 0600u);
    EXPECT_EQ(configtest::modeOf(home.path() / "a"), 0700u);
    EXPECT_EQ(configtest::modeOf(home.path() / "a/b"), 0700u);
    // An existing file that others could read is replaced by a private one.
    fs::permissions(file, fs::perms(0644));
    // Rewriting the file in place would keep 0644, because a mode passed when opening a file
    // applies only when the file is created.
    Credentials::writeSecret("sk-456", file);
    EXPECT_EQ(testsupport::readText(file), "sk-456");
    EXPECT_EQ(configtest::modeOf(file), 0600u);
    // Nothing but the key file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(CredentialFiles, AFailedWriteThrowsWithoutTheKeyAndLeavesNoTemporaryFile) {
    TempHome home;
    fs::path target = home.path() / "dir-in-the-way";
    // A directory that is not empty blocks the target: a file can be neither written to it nor
    // renamed over it.
    fs::create_directories(target / "child");
    try {
        Credentials::writeSecret("sk-secret-value", target);
        // Without this line a write that failed to throw would pass the test.
        FAIL() << "expected a file error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find("sk-secret-value"), std::string::npos);
    }
    // The one entry is the blocking directory itself; a temporary file left beside it would make
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

TEST(CredentialFiles, SummaryOpenAIKey) {
    // The home gets an environment of its own, so a key exported in the shell that runs the tests
    // cannot slip into the results.
    TempHome home(Home::Environment{{"OPENAI_API_KEY", ""}});
    home.write(".config/vesk-scribwell/keys/openai", "sk-openai");
    // OpenAI itself: the configured summary file is final.
    Config::Object own = json{{"summary", {{"openai_api_key_path", "~/missing"}}}};
    // keys/openai does hold a key at this point, so an empty result shows that a missing
    // configured file is not replaced by the default one.
    EXPECT_EQ(Credentials::summaryOpenAIKey(own), std::nullopt);
    EXPECT_EQ(Credentials::summaryOpenAIKey(std::nullopt), "sk-openai");
    // A compatible server on this machine may use the OpenAI key; another machine never.
    EXPECT_EQ(Credentials::summaryOpenAIKey(json{{"summary", {{"openai_base_url", "http://localhost:8080/v1"}}}}),
              "sk-openai");
    EXPECT_EQ(Credentials::summaryOpenAIKey(json{{"summary", {{"openai_base_url", "https://groq.example/v1"}}}}),
              std::nullopt);
    // Written only now, because the calls above need this file to be absent. The same remote
    // address that had no key before now gets this one.
    home.write(".config/vesk-scribwell/keys/openai-compatible", "sk-compat");
    EXPECT_EQ(Credentials::summaryOpenAIKey(json{{"summary", {{"openai_base_url", "https://groq.example/v1"}}}}),
              "sk-compat");
}

TEST(CredentialFiles, RecognisesOpenAIsOwnApi) {
    // Outer whitespace is dropped and the host is compared without regard to case.
    EXPECT_TRUE(Credentials::isOpenAIItself(" https://API.openai.com/v1\n"));
    // The whole host must match; beginning with OpenAI's host name is not enough.
    EXPECT_FALSE(Credentials::isOpenAIItself("https://api.openai.com.evil.example/v1"));
    EXPECT_FALSE(Credentials::isOpenAIItself("api.openai.com"));
    EXPECT_FALSE(Credentials::isOpenAIItself(""));
}
