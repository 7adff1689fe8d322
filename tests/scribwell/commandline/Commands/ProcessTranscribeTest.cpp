// `process` on sessions it has to transcribe, run in this process against a
// temporary home: the command, the default transcription coordinator and its
// engine resolver are the real ones; only the speech engine behind the
// "parakeet" name is scripted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Brookvoice/Hub/ModelHub.h"
#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/commandline/Commands/ProcessSession.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "scribwell/core/Transcription/FarEndVoices.h"
#include "platform/env/Environment.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MeetingRecord.h"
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
    const std::string started = SessionInventory::Item::stamp(*parseIsoDate(testsupport::recordStarted));
    const std::string pending = started + " 0m\n    transcript: pending  names: off  summary: off\n";
    const std::string done = started + " 0m\n    transcript: done (parakeet)  names: off 0/1  summary: off\n";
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

// What this process writes on its standard error while `run` runs.
class StandardErrorCapture {
public:
    StandardErrorCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        char name[] = "/tmp/scribwell-stderr-XXXXXX";
        file_ = ::mkstemp(name);
        path_ = name;
        ::dup2(file_, 2);
    }
    ~StandardErrorCapture() {
        restore();
        ::close(file_);
        std::filesystem::remove(path_);
    }
    std::string text() {
        restore();
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    int file_ = -1;
    std::filesystem::path path_;
};

// The far end's voices are told apart by a model of the speech package that
// is not on this computer, and the model mirror set for it answers nothing
// usable: the terminal gets one line of what is missing and what helps, and
// none of the package's own; those go to the meeting's log, naming the mirror.
TEST(ProcessCommand, aMissingVoiceModelIsOneLineOfAdviceAndThePackagesLinesGoToTheLog) {
    TestHome home(json{{"transcription", {{"engine", "parakeet"}, {"split_voices", true}}},
                       {"offline_echo_cancellation", false},
                       {"speaker_names", {{"enabled", false}}},
                       {"summary", {{"enabled", false}}}});
    testsupport::LoopbackServer mirror;
    std::atomic<int> asked{0};
    mirror.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content(R"({"error": "no such repository"})", "application/json");
    });
    mirror.start();
    platform::Environment::Scope environment(
        {{"HOME", home.root().parent_path().string()}, {"REGISTRY_URL", mirror.baseUrl()}});
    auto engine = std::make_shared<ScriptedEngine>(
        "parakeet", TranscriptionInput::perTrack,
        [](const fs::path&, int) -> std::vector<TranscriptSegment> { return {line(0.1, 1.0, "hello there")}; });
    ParakeetFactory factory(engine);
    const auto dir = home.session("2026-01-01_10-00", {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}},
                                  {{"mic.caf", 1.0}, {"system.caf", 1.0}});

    StandardErrorCapture captured;
    const auto printed = process(dir, false);
    const std::string terminal = captured.text();

    EXPECT_GT(asked.load(), 0);  // the mirror was asked, nothing beyond it
    const std::string advice = FarEndVoices::modelMissing();
    EXPECT_EQ(advice,
              "The far end's voices were not told apart. The voice-separation model is not published for this "
              "computer's model runtime; a supplied copy goes in ~/.local/share/Brookvoice/Models.");
    EXPECT_NE(printed.find("done.\n\n" + advice + "\n\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(advice), printed.rfind(advice)) << printed;  // said once
    for (const std::string* shown : {&printed, &terminal}) {
        EXPECT_EQ(shown->find("[ERROR]"), std::string::npos) << *shown;
        EXPECT_EQ(shown->find("Brookvoice."), std::string::npos) << *shown;
        EXPECT_EQ(shown->find("Hugging Face"), std::string::npos) << *shown;
    }
    ASSERT_TRUE(Transcript::read(dir)) << printed;
    const std::string log = testsupport::readText(dir / "transcribe.log");
    EXPECT_NE(log.find(" speech package ERROR [OfflineDiarizer] Initial offline diarizer model load failed: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("from the model mirror " + mirror.baseUrl()), std::string::npos) << log;
    EXPECT_EQ(log.find("Hugging Face"), std::string::npos) << log;
    EXPECT_NE(log.find(" " + advice + "\n"), std::string::npos) << log;
}

// Without a mirror, the voice-separation model could come from nowhere but
// the models folder: with nothing there, the speech package is not asked at
// all (its offline switch is on here, so any attempt would leave its error
// in the log, and none reaches a network). Each meeting's log carries one
// plain line saying that voice separation is off and what turns it on, the
// terminal gets it once with the result, and the far end stays "them".
TEST(ProcessCommand, withoutTheVoiceModelOrAMirrorNothingIsFetchedAndOneLineSaysWhatTurnsItOn) {
    TestHome home(json{{"transcription", {{"engine", "parakeet"}, {"split_voices", true}}},
                       {"offline_echo_cancellation", false},
                       {"transcript_echo_filter", false},
                       {"speaker_names", {{"enabled", false}}},
                       {"summary", {{"enabled", false}}}});
    platform::Environment::Scope environment({{"HOME", home.root().parent_path().string()}});
    struct NoNetwork {
        bool was = brookvoice::ModelHub::offlineMode();
        NoNetwork() { brookvoice::ModelHub::setOfflineMode(true); }
        ~NoNetwork() { brookvoice::ModelHub::setOfflineMode(was); }
    } noNetwork;
    auto engine = std::make_shared<ScriptedEngine>(
        "parakeet", TranscriptionInput::perTrack,
        [](const fs::path&, int) -> std::vector<TranscriptSegment> { return {line(0.1, 1.0, "hello there")}; });
    ParakeetFactory factory(engine);
    const json meta = {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}};
    const std::vector<std::pair<std::string, double>> tracks = {{"mic.caf", 1.0}, {"system.caf", 1.0}};
    const auto first = home.session("2026-01-01_10-00", meta, tracks);
    const auto second = home.session("2026-01-01_11-00", meta, tracks);

    const std::string off = FarEndVoices::switchedOff();
    EXPECT_EQ(off,
              "Voice separation is off: the far end's voices stay \"them\". The voice-separation model is not published "
              "for this computer's model runtime; a supplied copy goes in ~/.local/share/Brookvoice/Models. With a copy "
              "there, or a model mirror named by REGISTRY_URL, it is on.");
    StandardErrorCapture captured;
    for (const auto& dir : {first, second}) {
        const auto printed = process(dir, false);
        EXPECT_NE(printed.find("\n" + off + "\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find(off), printed.rfind(off)) << printed;
        const auto transcript = Transcript::read(dir);
        ASSERT_TRUE(transcript) << printed;
        for (const auto& segment : transcript->segments)
            EXPECT_TRUE(segment.speaker == "me" || segment.speaker == "them") << segment.speaker;
        const std::string log = testsupport::readText(dir / "transcribe.log");
        EXPECT_EQ(log.find("speech package"), std::string::npos) << log;
        EXPECT_EQ(log.find("could not tell the far end's voices apart"), std::string::npos) << log;
        const auto at = log.find(" " + off + "\n");
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(at, log.rfind(" " + off + "\n")) << log;
    }
    // The result told it; the program's own log need not say it again.
    EXPECT_EQ(captured.text().find(off), std::string::npos);
}

}  // namespace
