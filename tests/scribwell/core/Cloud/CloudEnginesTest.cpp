/*
 * Checks CloudEngines::make inside a temporary home: settings and keys go in first, then engines
 * are made by provider name and asked what they took from them. The first test follows the
 * configured path, including a name that matches no provider. The second follows a missing key,
 * where making the engine throws a CloudEngineError instead of returning one that would fail
 * later. The home is created before any engine and outlives them, since the keys and settings come
 * from it.
 */
#include "scribwell/core/Cloud/CloudEngines.h"

#include <gtest/gtest.h>

#include "scribwell/core/Cloud/AssemblyAIEngine.h"
#include "scribwell/core/Cloud/CloudEngineError.h"
#include "scribwell/core/Cloud/ElevenLabsEngine.h"
#include "scribwell/core/Cloud/OpenAITranscriptionEngine.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;

TEST(CloudEngines, BuildsTheConfiguredEngineOfEachProvider) {
    testsupport::TempHome home(
        Home::Environment{{"OPENAI_API_KEY", "sk-1"}, {"ASSEMBLYAI_API_KEY", "aai-1"}, {"ELEVENLABS_API_KEY", "xi-1"}});
    ASSERT_TRUE(Config::update(Config::Key::transcriptionLanguage, "ru"));
    ASSERT_TRUE(Config::update(Config::Key::transcriptionAssemblyAISpeechModel, "best"));

    auto openAI = CloudEngines::make("openai");
    EXPECT_EQ(openAI->name(), "openai");
    EXPECT_EQ(openAI->model(), "gpt-4o-transcribe-diarize");
    auto* o = dynamic_cast<OpenAITranscriptionEngine*>(openAI.get());
    ASSERT_TRUE(o);
    // The configured language comes first and English follows, so "ru" becomes ru, en. The
    // AssemblyAI model label below joins the same pair as ru+en.
    EXPECT_EQ(o->expected(), (std::vector<std::string>{"ru", "en"}));
    // 25 MiB in bytes: 25 * 1024 * 1024 = 26214400.
    EXPECT_EQ(o->requestLimit(), 26214400);
    EXPECT_EQ(o->http().retry(), CloudHTTP::RetryPolicy::standard());

    EXPECT_EQ(CloudEngines::make("elevenlabs")->name(), "elevenlabs");
    // A name that matches no provider yields an AssemblyAI engine rather than an error.
    for (const char* name : {"assemblyai", "something else"}) {
        auto engine = CloudEngines::make(name);
        EXPECT_EQ(engine->name(), "assemblyai");
        EXPECT_EQ(engine->model(), "best \u00B7 ru+en");
    }
}

// Without a key, each engine fails naming its own service and where its key
// may come from, as the set-up's doing rather than the recording's.
TEST(CloudEngines, AMissingKeyFailsNamingTheServiceAndWhereItsKeyGoes) {
    testsupport::TempHome home;
    const struct {
        const char* name;
        CloudService service;
        const char* title;
        const char* rest;
    } cases[] = {
        {"openai", CloudService::openAI, "OpenAI", " (chmod 600) or set OPENAI_API_KEY"},
        {"elevenlabs", CloudService::elevenLabs, "ElevenLabs",
         " (chmod 600), set ELEVENLABS_API_KEY, or configure transcription.elevenlabs.api_key_path"},
        {"assemblyai", CloudService::assemblyAI, "AssemblyAI",
         " (chmod 600), set ASSEMBLYAI_API_KEY, or add transcription.assemblyai.api_key to the config"},
    };
    for (const auto& c : cases) {
        try {
            CloudEngines::make(c.name);
            ADD_FAILURE() << c.name << " was made without a key";
        } catch (const CloudEngineError& e) {
            EXPECT_EQ(e.kind(), CloudEngineError::Kind::noAPIKey) << c.name;
            EXPECT_EQ(e.service(), c.service) << c.name;
            EXPECT_TRUE(e.isEnvironmental()) << c.name;
            EXPECT_FALSE(e.isPermanent()) << c.name;
            // The key file carries the engine's own name, so the openai case expects the path of
            // "openai" in the keys folder between the fixed opening and the rest taken from the
            // table.
            EXPECT_EQ(std::string(e.what()), std::string("no ") + c.title + " API key — put one in " +
                                                 (Config::keysDir() / c.name).string() + c.rest);
        }
    }
}
