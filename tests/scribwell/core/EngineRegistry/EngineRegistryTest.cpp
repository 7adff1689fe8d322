/*
 * Checks that engine names lead to engines reporting the same name and the expected kind of audio
 * input. Registration runs first, then the resolver is asked for local and cloud engines by name.
 * No audio is transcribed here.
 */
#include "scribwell/core/EngineRegistry/EngineRegistry.h"

#include <gtest/gtest.h>

#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;

TEST(EngineRegistry, TheResolverBuildsRealEnginesForEveryName) {
    // A temporary home with placeholder keys for the three cloud engines keeps the test
    // independent of the developer's own settings.
    testsupport::TempHome dir(
        Home::Environment{{"OPENAI_API_KEY", "sk-test"}, {"ASSEMBLYAI_API_KEY", "aa-test"}, {"ELEVENLABS_API_KEY", "el-test"}});
    registerTranscriptionEngines();
    struct Case {
        std::string name;
        TranscriptionInput input;
    } cases[] = {{"parakeet", TranscriptionInput::perTrack}, {"whisper", TranscriptionInput::perTrack},
                 {"gigaam", TranscriptionInput::perTrack}};
    for (const auto& c : cases) {
        auto engine = EngineResolver::localEngine(c.name);
        EXPECT_EQ(engine->name(), c.name);
        EXPECT_EQ(engine->input(), c.input);
    }
    // Cloud engines differ in input: one takes a mixed recording and two take separate channels,
    // while the local ones above work per track.
    struct Cloud {
        std::string name;
        TranscriptionInput input;
    } clouds[] = {{"openai", TranscriptionInput::mixed},
                  {"elevenlabs", TranscriptionInput::multichannel},
                  {"assemblyai", TranscriptionInput::multichannel}};
    for (const auto& c : clouds) {
        auto engine = EngineResolver::cloudEngine(c.name);
        EXPECT_EQ(engine->name(), c.name);
        EXPECT_EQ(engine->input(), c.input);
    }
    EXPECT_EQ(EngineResolver::cloudEngine("openai")->model(), "gpt-4o-transcribe-diarize");
}
