/*
 * Pins the decisions behind the setup screens: what is still missing on a machine, which
 * configuration keys a transcription choice writes or removes, when a key is asked for, which
 * summary backend is taken, and how long an answer is remembered. The progress, choice and
 * selection tests pass their facts in as plain values and compare what comes back. The ThisTurn
 * test works differently: it needs a Qt application object, turns the main queue itself, and its
 * steps build on one another through a shared counter.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Setup/SetupProgress.h"
#include "scribwell/core/Setup/SetupSelection.h"
#include "scribwell/core/Setup/ThisTurn.h"
#include "scribwell/core/Setup/TranscriptionChoice.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

using namespace scribwell;
using Missing = SetupProgress::Missing;
using K = Missing::Kind;
using Audio = SetupPermissions::SystemAudioResult;

namespace {

// The baseline of the table below: with these three fields set and the others left at their
// defaults, nothing is outstanding, as the first case checks.
SetupProgress::Machine allGood() {
    SetupProgress::Machine m;
    m.loginItem = LoginItemState::enabled;
    m.microphone = SetupPermissions::State::granted;
    m.systemAudio = Audio::heard();
    return m;
}

TEST(SetupProgress, listsWhatIsMissingInItsFixedOrder) {
    struct Case {
        std::function<void(SetupProgress::Machine&)> change;
        std::vector<Missing> expected;
    };
    // An unavailable login item is not listed, while one that needs approval is. Having no system
    // audio result at all counts the same as a refused one.
    const Case cases[] = {
        {[](auto&) {}, {}},
        {[](auto& m) { m.loginItem = LoginItemState::unavailable; }, {}},
        {[](auto& m) { m.loginItem = LoginItemState::needsApproval; }, {Missing::of(K::startAtLogin)}},
        {[](auto& m) { m.systemAudio.reset(); }, {Missing::of(K::systemAudio)}},
        {[](auto& m) { m.systemAudio = Audio::refused("no"); }, {Missing::of(K::systemAudio)}},
        {[](auto& m) {
             // A live model that is wanted but still downloading is listed as missing.
             m.liveModelWanted = true;
             m.liveModelDownloading = true;
         },
         {Missing::of(K::liveModel)}},
        {[](auto& m) {
             // The fields are set in the reverse of the expected order, so the order of the list
             // can only come from outstanding() itself.
             m.summaryToolMissing = true;
             m.missingLocalModel = "whisper";
             m.microphone = SetupPermissions::State::denied;
             m.loginItem = LoginItemState::notRegistered;
         },
         {Missing::of(K::startAtLogin), Missing::of(K::microphone), Missing::localModel("whisper"),
          Missing::of(K::summaryTool)}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A fresh baseline for each case, so that one case's change does not leak into the next.
        SetupProgress progress{allGood()};
        cases[i].change(progress.machine);
        EXPECT_EQ(progress.outstanding(), cases[i].expected) << "case " << i;
    }
}

TEST(SetupProgress, namesTheMissingThingsInOneSentence) {
    EXPECT_EQ(SetupProgress::sentence({}), "Everything Vesk needs is granted.");
    EXPECT_EQ(SetupProgress::sentence({Missing::localModel("gigaam")}), "One thing left: GigaAM");
    EXPECT_EQ(SetupProgress::sentence({Missing::localModel("Whisper")}), "One thing left: parakeet");
    // Several missing things switch the wording from "One thing left" to "Left", joined by commas
    // in the order they were passed in.
    EXPECT_EQ(SetupProgress::sentence({Missing::of(K::microphone), Missing::of(K::systemAudio), Missing::of(K::liveModel)}),
              "Left: microphone, system audio, live model");
    // The scope lasts until the end of the test, so the English sentences have to be checked
    // before it.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(SetupProgress::sentence({Missing::of(K::startAtLogin), Missing::of(K::summaryTool)}),
              "Осталось: запуск при входе, модель для саммари");
}

TEST(TranscriptionChoice, mapsToConfigurationWrites) {
    using J = nlohmann::json;
    using U = TranscriptionChoice::Update;
    // The first flag turns the cloud engine on and the second the local one. With both off only
    // "enabled" is written, and the engine keys stay as the user had them.
    EXPECT_EQ((TranscriptionChoice{false, false, "openai", "whisper"}.updates()),
              (std::vector<U>{{{"transcription", "enabled"}, J(false)}}));
    // Whisper is the default local engine: it is removed, not written; a
    // chosen Parakeet is written, so it stays Parakeet.
    EXPECT_EQ(TranscriptionChoice{}.localEngine, "whisper");
    // A std::nullopt value removes the key. Switching on therefore removes "enabled" instead of
    // writing true, and with the cloud alone "engine" holds the provider's name.
    EXPECT_EQ((TranscriptionChoice{true, false, "openai", "whisper"}.updates()),
              (std::vector<U>{{{"transcription", "enabled"}, std::nullopt},
                              {{"transcription", "engine"}, J("openai")},
                              {{"transcription", "cloud"}, J("openai")},
                              {{"transcription", "local_engine"}, std::nullopt}}));
    // Index 3 relies on the fixed order of the updates: enabled, engine, cloud, local_engine.
    EXPECT_EQ((TranscriptionChoice{true, true, "assemblyai", "parakeet"}.updates())[3],
              (U{{"transcription", "local_engine"}, J("parakeet")}));
    // With both engines on, "engine" is removed. "cloud" is removed as well, because assemblyai is
    // the default there, whereas openai above had to be written.
    EXPECT_EQ((TranscriptionChoice{true, true, "assemblyai", "gigaam"}.updates()),
              (std::vector<U>{{{"transcription", "enabled"}, std::nullopt},
                              {{"transcription", "engine"}, std::nullopt},
                              {{"transcription", "cloud"}, std::nullopt},
                              {{"transcription", "local_engine"}, J("gigaam")}}));
    // With the local engine alone, "engine" names it outright. Even whisper is written here,
    // although under "local_engine" it would be removed as the default.
    EXPECT_EQ((TranscriptionChoice{false, true, "assemblyai", "whisper"}.updates())[1],
              (U{{"transcription", "engine"}, J("whisper")}));
}

TEST(TranscriptionChoice, keyPromptNamesTheProviderToMoveTo) {
    // The arguments are the provider that waits for a key, the current provider, and whether
    // transcription is on. "Move" is said only when it is on and the two differ; an unknown id
    // such as "other" is shown as AssemblyAI.
    EXPECT_EQ(TranscriptionChoice::keyPrompt(std::nullopt, "assemblyai", true), std::nullopt);
    EXPECT_EQ(TranscriptionChoice::keyPrompt("elevenlabs", "assemblyai", true), "paste a key to move to ElevenLabs");
    EXPECT_EQ(TranscriptionChoice::keyPrompt("elevenlabs", "assemblyai", false), "paste a key to switch this on");
    EXPECT_EQ(TranscriptionChoice::keyPrompt("openai", "openai", true), "paste a key to switch this on");
    EXPECT_EQ(TranscriptionChoice::keyPrompt("other", "openai", true), "paste a key to move to AssemblyAI");
}

TEST(SetupSelection, findsTheBackendThatWouldSummarise) {
    // Under "auto" these cases give the order codex-cli, then openai-api (the last flag), then
    // ollama. A backend named outright is not replaced by another one: codex-cli stays unfound
    // though claude-cli is there. A name that is not known is not found even if the map lists it.
    EXPECT_EQ(SetupSelection::summaryFound("auto", {}, false, false), std::nullopt);
    EXPECT_EQ(SetupSelection::summaryFound("auto", {{"ollama", true}}, false, false), "ollama");
    EXPECT_EQ(SetupSelection::summaryFound("auto", {{"ollama", true}, {"codex-cli", true}}, false, true), "codex-cli");
    EXPECT_EQ(SetupSelection::summaryFound("auto", {{"ollama", true}}, false, true), "openai-api");
    EXPECT_EQ(SetupSelection::summaryFound("vesky", {}, false, false), "vesky");
    EXPECT_EQ(SetupSelection::summaryFound("codex-cli", {{"claude-cli", true}}, true, true), std::nullopt);
    EXPECT_EQ(SetupSelection::summaryFound("gpt", {{"gpt", true}}, true, true), std::nullopt);

    EXPECT_EQ(SetupSelection::summaryChoice("auto"), "claude-cli");
    EXPECT_EQ(SetupSelection::summaryChoice("openai-api"), "api-key");
    EXPECT_EQ(SetupSelection::summaryChoice("ollama"), "ollama");

    // The sizes 1, 2 and 3 only tell the entries apart: of two equal names the first wins, and the
    // comparison respects case.
    const std::vector<OllamaClient::Model> models{{"llama3", 1, {}, {}}, {"llama3:latest", 2, {}, {}}, {"llama3", 3, {}, {}}};
    EXPECT_EQ(SetupSelection::ollamaModel("llama3", models)->bytes, 1);
    EXPECT_EQ(SetupSelection::ollamaModel("LLAMA3", models), std::nullopt);
}

TEST(ThisTurn, remembersAnAnswerUntilTheMainQueueTurns) {
    // QCoreApplication keeps references to argc and argv, so both must be locals that outlive app.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int asked = 0;
    // Each real read returns the next number, so the value shows whether an answer was remembered
    // or read again.
    auto read = std::function<int()>([&] { return ++asked; });
    EXPECT_EQ(ThisTurn::answer("a", read), 1);
    EXPECT_EQ(ThisTurn::answer("a", read), 1);
    EXPECT_EQ(ThisTurn::answer("b", read), 2);
    // Remembering an answer has also queued the call that will forget it.
    EXPECT_TRUE(ThisTurn::forgettingQueued());
    // Another type under the same key is computed afresh.
    EXPECT_EQ(ThisTurn::answer<std::string>("a", [] { return std::string("text"); }), "text");

    // Off the main thread nothing is remembered or read.
    int fromThread = 0;
    // Both calls read again, giving 3 and 4 and a sum of 7 in whichever order they are evaluated.
    // join() comes before fromThread and the counter are used again.
    std::thread([&] { fromThread = ThisTurn::answer("a", read) + ThisTurn::answer("a", read); }).join();
    EXPECT_EQ(fromThread, 3 + 4);

    // Runs the queued forgetting, so "a" is read for the fifth time.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ThisTurn::forgettingQueued());
    EXPECT_EQ(ThisTurn::answer("a", read), 5);
    // forget() drops the answers at once, without waiting for the queue to turn.
    ThisTurn::forget();
    EXPECT_EQ(ThisTurn::answer("a", read), 6);
    // Lets the forgetting queued by the last answers run while app still exists.
    QCoreApplication::processEvents();
}

}  // namespace
