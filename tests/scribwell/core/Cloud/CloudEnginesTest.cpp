#include "scribwell/core/Cloud/CloudEngines.h"

#include <gtest/gtest.h>

#include "scribwell/core/Cloud/AssemblyAIEngine.h"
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
    EXPECT_EQ(o->expected(), (std::vector<std::string>{"ru", "en"}));
    EXPECT_EQ(o->requestLimit(), 26214400);
    EXPECT_EQ(o->http().retry(), CloudHTTP::RetryPolicy::standard());

    EXPECT_EQ(CloudEngines::make("elevenlabs")->name(), "elevenlabs");
    for (const char* name : {"assemblyai", "something else"}) {
        auto engine = CloudEngines::make(name);
        EXPECT_EQ(engine->name(), "assemblyai");
        EXPECT_EQ(engine->model(), "best \u00B7 ru+en");
    }
}

TEST(CloudEngines, AMissingKeyFailsWithTheEnginesOwnError) {
    testsupport::TempHome home;
    EXPECT_THROW(CloudEngines::make("openai"), OpenAITranscriptionEngine::EngineError);
    EXPECT_THROW(CloudEngines::make("elevenlabs"), ElevenLabsEngine::EngineError);
    EXPECT_THROW(CloudEngines::make("assemblyai"), AssemblyAIEngine::EngineError);
}
