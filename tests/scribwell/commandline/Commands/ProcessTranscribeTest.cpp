// `process` on sessions it has to transcribe, run in this process against a
// temporary home: the command, the default transcription coordinator and its
// engine resolver are the real ones; only the speech engine behind the
// "parakeet" name is scripted.
#include <gtest/gtest.h>

#include <sstream>

#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/commandline/Commands/ProcessSession.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "tests/scribwell/core/Transcription/SessionFixture.h"

namespace fs = std::filesystem;
using namespace scribwell;
using namespace pipelinetest;
using nlohmann::json;

namespace {

// Puts `engine` behind the on-device "parakeet" name for the test's lifetime.
struct ParakeetFactory {
    EngineResolver::Factories previous = EngineResolver::factories();
    explicit ParakeetFactory(std::shared_ptr<TranscriptionEngine> engine) {
        auto factories = previous;
        factories.parakeet = [engine] { return engine; };
        EngineResolver::registerFactories(factories);
    }
    ~ParakeetFactory() { EngineResolver::registerFactories(previous); }
};

// Runs the command; a refusal or failure is reported with what it printed.
std::string process(const fs::path& dir, bool again) {
    ProcessSession command;
    command.folder = dir.string();
    command.again = again;
    std::ostringstream out;
    try {
        command.run(out);
    } catch (const ExitStatus& exit) {
        ADD_FAILURE() << "exit status " << exit.status << ":\n" << out.str();
    }
    return out.str();
}

TEST(ProcessCommand, transcribesAPendingSessionAndAgainOnRequestKeepingTheOldVersion) {
    TestHome home(json{{"transcription", {{"engine", "parakeet"}}},
                       {"offline_echo_cancellation", false},
                       {"speaker_names", {{"enabled", false}}},
                       {"summary", {{"enabled", false}}}});
    std::string said = "hello there";
    std::vector<fs::path> homes;  // whose configuration the pipeline read
    auto engine = std::make_shared<ScriptedEngine>(
        "parakeet", TranscriptionInput::perTrack, [&](const fs::path&, int) -> std::vector<TranscriptSegment> {
            homes.push_back(scribwell::Home::current().url);
            return {line(0.1, 1.0, said)};
        });
    ParakeetFactory factory(engine);
    const auto dir = home.session("2026-01-01_10-00", {{"files", {{"mic", "mic.caf"}}}, {"duration_seconds", 180}},
                                  {{"mic.caf", 0.3}});
    // The record says 3 minutes; the meeting is as long as its audio (3 s).
    const std::string pending = "2026-01-01_10-00 3s\n    transcript: pending  names: off  summary: off\n";
    const std::string done = "2026-01-01_10-00 3s\n    transcript: done (parakeet)  names: off 0/1  summary: off\n";
    const std::string transcribing =
        "\nTranscribing from the audio — this takes a while, and prints nothing until it's done.\n\n";
    const std::string tail = "\nSee transcribe.log for detail.\n";

    // Pending: transcribed, then reported with the item as it now stands.
    auto first = process(dir, false);
    EXPECT_EQ(first, pending + transcribing + done + tail);
    ASSERT_TRUE(Transcript::read(dir)) << first;
    EXPECT_EQ(Transcript::read(dir)->segments.at(0).text, "hello there");
    EXPECT_EQ(engine->calls.load(), 1);
    EXPECT_FALSE(fs::exists(dir / ".transcribing.json"));

    // Done, with `--again`: a new version from the audio instead of "already
    // transcribed"; the old one goes to the archive.
    said = "second take";
    auto again = process(dir, true);
    EXPECT_EQ(again, done + transcribing + done + tail);
    EXPECT_GT(engine->calls.load(), 1);  // the kept audio again, track by track
    EXPECT_EQ(Transcript::read(dir)->segments.at(0).text, "second take");
    EXPECT_TRUE(logHas(dir, "queued a new transcript version"));
    EXPECT_FALSE(fs::exists(dir / TranscriptVersions::requestFileName));

    const auto versions = TranscriptVersions::read(dir);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_FALSE(versions[0].isCurrent);
    EXPECT_EQ(versions[0].dir.parent_path().filename(), TranscriptVersions::archiveFolderName);
    EXPECT_EQ(Transcript::read(versions[0].dir)->segments.at(0).text, "hello there");
    EXPECT_TRUE(versions[1].isCurrent);

    // The work ran on another thread, but for the caller's home.
    EXPECT_EQ(homes, std::vector<fs::path>(homes.size(), home.root().parent_path()));
}

}  // namespace
