// The setup form's and the settings window's rules as tables, without a
// display.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/env/Environment.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/SettingsSchema.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionModelStore.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Settings/AdvancedRows.h"
#include "scribwell/windows/Settings/SetupServices.h"
#include "scribwell/windows/Settings/SetupTexts.h"
#include "scribwell/windows/Settings/WizardFooter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using Json = nlohmann::json;
namespace lang = scribwell::interface_language;

namespace {
SettingsSchema::Entry entry(const std::string& key) {
    for (const auto& e : SettingsSchema::everyEntry())
        if (e.key() == key) return e;
    ADD_FAILURE() << "no entry " << key;
    return {};
}

struct InTempHome {
    testsupport::TempHome home;
    lang::Scope english{InterfaceLanguage::english};
};
}  // namespace

TEST(SetupTexts, FixedTexts) {
    lang::Scope en(InterfaceLanguage::english);
    EXPECT_FALSE(SetupTexts::noteForLanguage("en"));
    EXPECT_EQ(SetupTexts::noteForLanguage("ru"), "English meetings are recognised too — nothing to switch.");
    EXPECT_TRUE(SetupTexts::noteForLanguage(std::nullopt)->starts_with("The model works it out from the audio."));
    EXPECT_FALSE(SetupTexts::noIconsNote(false, true));
    EXPECT_FALSE(SetupTexts::noIconsNote(true, false));
    EXPECT_TRUE(SetupTexts::noIconsNote(false, false)->starts_with("Vesk keeps recording with no icon anywhere."));
    // The tray switch on where the desktop shows no tray: why there is no
    // icon, and, with the taskbar entry off too, how to get the window back.
    EXPECT_FALSE(SetupTexts::noIconsNote(true, true, true));
    EXPECT_FALSE(SetupTexts::noIconsNote(false, true, false));
    const auto noTray = SetupTexts::noIconsNote(true, true, false);
    ASSERT_TRUE(noTray);
    EXPECT_TRUE(noTray->starts_with("This desktop shows no tray icons")) << *noTray;
    EXPECT_NE(noTray->find("AppIndicator"), std::string::npos);
    EXPECT_EQ(noTray->find("open Vesk again"), std::string::npos);
    EXPECT_NE(SetupTexts::noIconsNote(true, false, false)->find("open Vesk again"), std::string::npos);
    EXPECT_EQ(SetupTexts::describe(std::nullopt), "not here");
    EXPECT_EQ(SetupTexts::describe(Tooling::Found{"claude", "/bin/claude", std::nullopt}),
              "found but it doesn't run from here");
    EXPECT_EQ(SetupTexts::describe(Tooling::Found{"claude", "/bin/claude", "1.0.3"}), "answers · 1.0.3");
    ModelStorage::Model model{ModelStorage::Model::Kind::live, "x", {}, 3 * 1048576, 0};
    EXPECT_EQ(SetupTexts::downloaded(model), "downloaded · " + ModelStorage::describe(3 * 1048576));
}

TEST(SetupTexts, DayFollowsTheInterfaceLanguage) {
    // 5 March 2026, midday UTC.
    const auto when = std::chrono::system_clock::from_time_t(1772712000);
    {
        lang::Scope en(InterfaceLanguage::english);
        EXPECT_EQ(SetupTexts::day(when), "5 Mar");
    }
    lang::Scope ru(InterfaceLanguage::russian);
    const std::string russian = SetupTexts::day(when);
    EXPECT_TRUE(russian.starts_with("5 ")) << russian;
    EXPECT_NE(russian.find("мар"), std::string::npos) << russian;
}

TEST(SetupTexts, StoredTranscriptionChoice) {
    InTempHome home;
    struct Case {
        Json config;
        TranscriptionChoice expected;
    };
    const std::vector<Case> cases{
        // A fresh configuration: Whisper on this computer.
        {Json::object(), {true, true, "assemblyai", "whisper"}},
        // A stored Parakeet keeps meaning Parakeet.
        {{{"transcription", {{"local_engine", "parakeet"}}}}, {true, true, "assemblyai", "parakeet"}},
        {{{"transcription", {{"engine", "parakeet"}}}}, {false, true, "assemblyai", "parakeet"}},
        {{{"transcription", {{"engine", "whisper"}, {"cloud", "openai"}}}}, {false, true, "openai", "whisper"}},
        {{{"transcription", {{"engine", "openai"}, {"local_engine", "gigaam"}}}}, {true, false, "openai", "gigaam"}},
        {{{"transcription", {{"enabled", false}, {"engine", "openai"}}}}, {false, false, "openai", "whisper"}},
        {{{"transcription", {{"local_engine", "nonsense"}}}}, {true, true, "assemblyai", "whisper"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupTexts::storedTranscription(c.config), c.expected) << c.config.dump();
}

TEST(SetupTexts, TranscriptionModeAndCards) {
    InTempHome home;
    TranscriptionChoice cloudOn{true, false, "openai", "parakeet"};
    EXPECT_EQ(SetupTexts::transcriptionMode(std::nullopt, cloudOn, true), "cloud");
    // The cloud as the only choice is in force without a key too; both on
    // (the automatic choice) without one keeps meetings here.
    EXPECT_EQ(SetupTexts::transcriptionMode(std::nullopt, cloudOn, false), "cloud");
    EXPECT_EQ(SetupTexts::transcriptionMode(std::nullopt, {true, true, "openai", "parakeet"}, false), "local");
    EXPECT_EQ(SetupTexts::transcriptionMode(std::nullopt, {true, true, "openai", "parakeet"}, true), "cloud");
    EXPECT_EQ(SetupTexts::transcriptionMode(std::string("openai"), {false, true, "openai", "parakeet"}, false), "cloud");

    // A card shows its model's brief state; it works only when ready, and
    // keeps its button while a model could still come.
    using Card = SetupTexts::EngineCard;
    using K = LocalModelStatus::Kind;
    const auto card = [](const char* engine, K kind, int64_t bytes = 0) {
        LocalModelStatus status;
        status.engine = engine;
        status.kind = kind;
        status.bytes = bytes;
        return SetupTexts::engineCard(status);
    };
    const std::string size = ModelStorage::describe(600 * 1048576LL);
    EXPECT_EQ(card("whisper", K::ready, 600 * 1048576LL), (Card{"ready · " + size, true, false}));
    // Parakeet present while its folder measures nothing.
    EXPECT_EQ(card("parakeet", K::ready), (Card{"ready", true, false}));
    EXPECT_EQ(card("gigaam", K::downloading), (Card{"downloading · about 260 MB", false, false}));
    EXPECT_EQ(card("whisper", K::unchecked, 100), (Card{"in place · checked on first use", false, false}));
    EXPECT_EQ(card("whisper", K::offline), (Card{"no connection", false, true}));
    EXPECT_EQ(card("whisper", K::missing), (Card{"", false, true}));
    EXPECT_EQ(card("whisper", K::refused), (Card{"doesn't load · moved aside", false, true}));
    // Parakeet's model comes by download only from a mirror of the models;
    // GigaAM's card has no button while its runner library doesn't load.
    EXPECT_EQ(card("other", K::unpublished), (Card{"not published for this computer", false, false}));
    LocalModelStatus mirrored{"parakeet", K::unpublished};
    mirrored.fromMirror = true;
    EXPECT_EQ(SetupTexts::engineCard(mirrored), (Card{"not published for this computer", false, true}));
    EXPECT_EQ(card("gigaam", K::noRunner), (Card{"needs its runner library", false, false}));
    EXPECT_EQ(SetupTexts::parakeetMissing(), "The Parakeet v3 model is not published for this computer's model runtime; "
                                             "a supplied copy goes in ~/.local/share/Brookvoice/Models.");
}

TEST(SetupTexts, DownloadLines) {
    lang::Scope en(InterfaceLanguage::english);
    EXPECT_EQ(SetupTexts::downloadStatus("whisper", 50, 200), "downloading · 25% of about 550 MB");
    EXPECT_EQ(SetupTexts::downloadStatus("gigaam", 500, 200), "downloading · 100% of about 260 MB");
    EXPECT_EQ(SetupTexts::downloadStatus("whisper", 10, std::nullopt), "downloading · about 550 MB");
    EXPECT_EQ(SetupTexts::downloadStatus("whisper", 10, 0), "downloading · about 550 MB");

    testsupport::TempDir folder;
    std::filesystem::create_directories(folder.path() / "a" / "b");
    std::ofstream(folder.path() / "a" / "b" / "one", std::ios::binary) << std::string(1048576 + 10, 'x');
    std::ofstream(folder.path() / "two", std::ios::binary) << std::string(1048576, 'x');
    EXPECT_EQ(SetupTexts::megabytes(folder.path()), 2);
    EXPECT_EQ(SetupTexts::megabytes(folder.path() / "missing"), 0);
}

TEST(SetupTexts, SummaryWords) {
    lang::Scope en(InterfaceLanguage::english);
    EXPECT_EQ(SetupTexts::foundWords("claude-cli", true).first, "Found Claude Code");
    EXPECT_EQ(SetupTexts::foundWords("vesky", true).second, SetupTexts::veskyDetail());
    EXPECT_EQ(SetupTexts::foundWords("something", true),
              std::make_pair(std::string("Found Ollama"),
                             std::string("A model on this computer writes summaries, and the text goes nowhere.")));
    EXPECT_EQ(SetupTexts::foundWords("ollama", false).second, "The meeting's text goes to the server named in Settings.");

    using M = OllamaClient::Model;
    const std::vector<M> models{M{"llama3", 1, {}, {}}, M{"qwen", 1, {}, {}}, M{"phi", 1, {}, {}}};
    struct Case {
        std::optional<std::vector<M>> served;
        std::string configured;
        bool local, installed;
        std::pair<std::string, bool> expected;
    };
    const std::vector<Case> cases{
        {models, "qwen", true, true, {"running · llama3, qwen", true}},
        {models, "qwen", false, true, {"running · llama3, qwen · remote", true}},
        {models, "mistral", true, true, {"selected model missing · llama3, qwen", false}},
        {std::vector<M>{}, "qwen", true, true, {"running, no models", false}},
        {std::nullopt, "qwen", true, true, {"installed, not running", false}},
        {std::nullopt, "qwen", true, false, {"not here", false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupTexts::ollamaStatus(c.served, c.configured, c.local, c.installed), c.expected) << c.configured;

    EXPECT_EQ(SetupTexts::backendOfKey("sk-ant-api03-abc"), "anthropic-api");
    EXPECT_EQ(SetupTexts::backendOfKey("sk-proj-abc"), "openai-api");
    EXPECT_FALSE(SetupTexts::backendOfKey("gsk_abc"));
}

TEST(SetupTexts, HomeRelativeFolders) {
    const std::filesystem::path home = "/home/ann";
    EXPECT_EQ(SetupTexts::homeRelative("/home/ann", home), "~");
    EXPECT_EQ(SetupTexts::homeRelative("/home/ann/", home), "~");
    EXPECT_EQ(SetupTexts::homeRelative("/home/ann/Meetings/2026", home), "~/Meetings/2026");
    EXPECT_EQ(SetupTexts::homeRelative("/home/annex/x", home), "/home/annex/x");
    EXPECT_EQ(SetupTexts::homeRelative("/media/disk/Rec", home), "/media/disk/Rec");
}

TEST(SetupTexts, CheckLines) {
    lang::Scope en(InterfaceLanguage::english);
    EXPECT_FALSE(SetupTexts::heardSomething({}));
    EXPECT_FALSE(SetupTexts::heardSomething(std::vector<float>(16000, 0.0099f)));
    EXPECT_TRUE(SetupTexts::heardSomething({0.0f, -0.02f}));
    EXPECT_EQ(SetupTexts::systemAudioTick(true), "✓ System audio: the tone was heard");
    EXPECT_EQ(SetupTexts::systemAudioTick(false), "· System audio not checked: only your voice will be recorded");
    EXPECT_EQ(SetupTexts::summariesTick(false), "· Summaries aren't set up yet");
    EXPECT_EQ(SetupTexts::summariesTick(true), "✓ Summaries are set up");
    EXPECT_EQ(SetupTexts::summariesTick(std::nullopt), "· Summaries are off");
}

TEST(WizardFooter, ByStepAndState) {
    lang::Scope en(InterfaceLanguage::english);
    using Kind = SetupForm::CheckPhase::Kind;
    struct Case {
        WizardFooter::Input in;
        WizardFooter expected;
    };
    auto step = [](int n) {
        WizardFooter::Input in;
        in.step = n;
        return in;
    };
    using Next = SetupForm::NextGrant;
    auto access = [&](Next ask, bool granting, bool mic, bool warning) {
        auto in = step(1);
        in.nextGrant = ask;
        in.granting = granting;
        in.microphoneGranted = mic;
        in.warningVisible = warning;
        in.accessSentence = "Left: microphone";
        return in;
    };
    auto check = [&](Kind kind, bool worked) {
        auto in = step(6);
        in.phase = {kind, worked};
        return in;
    };
    auto downloading = step(3);
    downloading.downloadRuns = true;
    auto key = step(5);
    key.keyNeedsAccessibility = true;
    const std::vector<Case> cases{
        {step(0), {false, false, "", "Start", true}},
        {access(Next::microphone, false, false, false), {true, false, "Left: microphone", "Allow", true}},
        {access(Next::microphone, true, false, false), {true, false, "Left: microphone", "Allow", false}},
        {access(Next::systemAudio, false, true, false), {true, false, "Left: microphone", "Allow", true}},
        {access(Next::loginItem, false, true, false), {true, false, "Left: microphone", "Allow", true}},
        {access(Next::none, false, false, false), {true, true, "Left: microphone", "Next", false}},
        {access(Next::none, false, true, false), {true, false, "Left: microphone", "Next", true}},
        {access(Next::none, false, true, true), {true, false, "Left: microphone", "Next", false}},
        {downloading, {true, false, "The model is downloading. You can go on.", "Next", true}},
        {step(4), {true, false, "", "Next", true}},
        {key, {true, false, "The key needs to be watched: run Vesk in an X11 session.", "Next", true}},
        {check(Kind::ready, false), {true, true, "", "Start the check", true}},
        {check(Kind::listening, false), {true, true, "", "Checking…", false}},
        {check(Kind::transcribing, false), {true, true, "", "Checking…", false}},
        {check(Kind::finished, false), {true, true, "", "Check again", true}},
        {check(Kind::finished, true), {true, false, "", "Done", true}},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(WizardFooter::compute(cases[i].in), cases[i].expected) << i;
}

TEST(AdvancedRows, ShownFromTheFile) {
    lang::Scope en(InterfaceLanguage::english);
    using Shown = AdvancedRows::Shown;
    EXPECT_EQ(AdvancedRows::shown(entry("system_audio"), std::nullopt), (Shown{"app", false, ""}));
    EXPECT_EQ(AdvancedRows::shown(entry("system_audio"), Json("all")), (Shown{"all", false, ""}));
    EXPECT_EQ(AdvancedRows::shown(entry("offline_echo_cancellation"), std::nullopt), (Shown{std::nullopt, true, ""}));
    EXPECT_EQ(AdvancedRows::shown(entry("offline_echo_cancellation"), Json(false)), (Shown{std::nullopt, false, ""}));
    EXPECT_EQ(AdvancedRows::shown(entry("auto_record.stop_delay_seconds"), std::nullopt), Shown{});
    EXPECT_EQ(AdvancedRows::shown(entry("auto_record.stop_delay_seconds"), Json(20)).text, "20");
    EXPECT_EQ(AdvancedRows::shown(entry("auto_record.apps"), Json::array({"zoom", "teams"})).text, "zoom, teams");
    EXPECT_EQ(AdvancedRows::shown(entry("summary.template"), std::nullopt).text,
              SettingsSchema::builtInSummaryTemplate());
}

TEST(AdvancedRows, CommitRules) {
    lang::Scope en(InterfaceLanguage::english);
    using C = AdvancedRows::Commit;
    using In = SettingsSchema::Input;
    const auto number = entry("auto_record.stop_delay_seconds");
    const auto list = entry("auto_record.ignore_apps");
    const auto text = entry("transcription.openai.model");
    struct Case {
        SettingsSchema::Entry entry;
        In input;
        std::optional<Json> stored;
        C expected;
    };
    const std::vector<Case> cases{
        {number, In::text(""), Json(20), {C::Kind::remove, nullptr}},
        {number, In::text(""), std::nullopt, {C::Kind::nothing, nullptr}},
        {number, In::text("30 s"), Json(20), {C::Kind::invalid, nullptr}},
        {number, In::text(" 30 "), Json(20), {C::Kind::write, 30}},
        {number, In::text("20"), Json(20), {C::Kind::nothing, nullptr}},
        {text, In::text("gpt-4o-transcribe-diarize"), Json("other"), {C::Kind::remove, nullptr}},
        {list, In::text(" zoom ,, teams ,"), std::nullopt, {C::Kind::write, Json::array({"zoom", "teams"})}},
        {entry("system_audio"), In::choice("all"), std::nullopt, {C::Kind::write, "all"}},
        {entry("system_audio"), In::choice("nonsense"), std::nullopt, {C::Kind::invalid, nullptr}},
        {entry("offline_echo_cancellation"), In::toggle(false), std::nullopt, {C::Kind::write, false}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(AdvancedRows::commit(cases[i].entry, cases[i].input, cases[i].stored), cases[i].expected) << i;
}

TEST(AdvancedRows, TheOutsideSettingsAreOnThePage) {
    lang::Scope en(InterfaceLanguage::english);
    std::set<std::string> advanced;
    for (const auto& s : SettingsSchema::advancedSections())
        for (const auto& e : s.entries) advanced.insert(e.key());
    for (const char* key : {"calendar_folder", "echo_cancellation.library", "echo_cancellation.model",
                            "whisper_model.sha256", "gigaam_model.sha256"}) {
        EXPECT_TRUE(advanced.count(key)) << key;
        EXPECT_EQ(entry(key).kind.tag, SettingsSchema::Kind::Tag::text) << key;
    }
    Json config{{"calendar_folder", "~/Calendars"}, {"whisper_model", {{"sha256", std::string(64, 'a')}}},
                {"echo_cancellation", {{"library", "/opt/x.so"}}}};
    EXPECT_TRUE(SettingsSchema::strayKeys(config).empty());
}

TEST(ModelsOnDisk, Texts) {
    InTempHome in;
    using Kind = ModelStorage::Model::Kind;
    const std::filesystem::path home = "/home/ann";
    ModelStorage::Model parakeet{Kind::parakeet, "Parakeet v3", "/home/ann/.cache/models/parakeet", 0, 482344960};
    ModelStorage::Model live{Kind::live, "NVIDIA nemotron", "/home/ann/.cache/models/live", 600 * 1048576LL, 0};
    ModelStorage::Model whisper{Kind::whisper, "Whisper large-v3-turbo", "/home/ann/.local/share/Vesk ScribWell/models/whisper",
                                0, 576716800};
    EXPECT_EQ(AdvancedRows::totalLine({parakeet, whisper}, home),
              "Nothing downloaded yet. The setup tab is where they are fetched.");
    EXPECT_EQ(AdvancedRows::totalLine({live, parakeet}, home),
              ModelStorage::describe(600 * 1048576LL) + " in total · ~/.cache/models");
    // Only Whisper's model on disk: its own folder, not the speech package's
    // of the first row; with both, each folder once.
    whisper.bytes = 550 * 1048576LL;
    EXPECT_EQ(AdvancedRows::totalLine({parakeet, whisper, live}, home),
              ModelStorage::describe(1150 * 1048576LL) + " in total · ~/.local/share/Vesk ScribWell/models, ~/.cache/models");
    EXPECT_EQ(AdvancedRows::totalLine({parakeet, whisper}, home),
              ModelStorage::describe(550 * 1048576LL) + " in total · ~/.local/share/Vesk ScribWell/models");
    EXPECT_EQ(AdvancedRows::friendlyPath("/srv/models", home), "/srv/models");

    // The speech package's models don't download here: not "not downloaded",
    // and the line under the row says what they need and where a copy goes.
    const std::string supplied = Home::current().abbreviating(UnpublishedModel::folder().string());
    EXPECT_EQ(AdvancedRows::sizeLine(parakeet), "not supplied · about " + ModelStorage::describe(482344960));
    EXPECT_EQ(AdvancedRows::about(parakeet), "Transcribes on this computer, after the meeting. Needs the Parakeet v3 "
                                             "model, which is not published for this computer: it runs only from a "
                                             "copy you put in " + supplied + ".");
    ModelStorage::Model gigaAM{Kind::gigaAM, "GigaAM v3", "/home/ann/g", 0, 272 * 1048576LL};
    EXPECT_EQ(AdvancedRows::sizeLine(gigaAM), "not downloaded · about 272 MB");
    EXPECT_EQ(AdvancedRows::about(gigaAM), "Local Russian transcription with transcribe.cpp.");
    EXPECT_EQ(AdvancedRows::about(live), AdvancedRows::purpose(Kind::live));  // on disk: nothing to add

    parakeet.bytes = 480 * 1048576LL;
    const std::string back = ModelStorage::describe(parakeet.bytes) + " comes back. ";
    EXPECT_EQ(AdvancedRows::consequence(parakeet, {true, true, "openai", "parakeet"}, true),
              back + "Transcribing on this computer goes off with it, so meetings go to OpenAI instead.");
    EXPECT_EQ(AdvancedRows::consequence(parakeet, {false, true, "openai", "parakeet"}, true),
              back + "Nothing else is set up to transcribe, so transcription goes off entirely.");
    EXPECT_EQ(AdvancedRows::consequence(live, {}, false),
              ModelStorage::describe(live.bytes) + " comes back. It doesn't download on this computer: to use it again, "
                                                   "put a copy back in " + supplied + ".");
    EXPECT_EQ(AdvancedRows::consequence(whisper, {}, false),
              ModelStorage::describe(whisper.bytes) + " comes back. It downloads again if you switch it back on.");
    EXPECT_TRUE(AdvancedRows::consequence(whisper, {false, true, "openai", "whisper"}, true)
                    .ends_with("otherwise the model comes back at the next meeting."));
}

// The voices of the far end are told apart by a model that doesn't download
// here: the switch's help says what it needs and where a copy goes.
TEST(SettingsSchema, TheVoiceSeparationHelpSaysWhereItsModelGoes) {
    InTempHome in;
    const std::string help = entry("transcription.split_voices").help;
    EXPECT_EQ(help.find("Downloads"), std::string::npos) << help;
    EXPECT_TRUE(help.ends_with("Needs the voice-separation model, which is not published for this computer: it runs "
                               "only from a copy you put in " +
                               Home::current().abbreviating(UnpublishedModel::folder().string()) + "."))
        << help;
    lang::Scope ru(InterfaceLanguage::russian);
    EXPECT_NE(entry("transcription.split_voices").help.find("Нужна модель разделения голосов"), std::string::npos);
}

// Setup looks for the live transcript's model where live transcription will
// read it: a hand-edited language goes through the same rule in both.
TEST(SetupServices, TheLiveModelIsLookedForWhereLiveTranscriptionReadsIt) {
    testsupport::TempDir dir;
    platform::Environment::Scope environment(
        {{"XDG_DATA_HOME", (dir.path() / "data").string()}, {"HOME", dir.path().string()}});
    const LiveTranscriptionModelStore store;
    // Only the folder for languages without one of their own holds a model.
    const auto folder = store.variantDirectory("auto");
    for (const char* file : {"metadata.json", "tokenizer.json", "encoder.mlmodelc/model.pt", "decoder_joint.mlmodelc/model.pt"}) {
        std::filesystem::create_directories((folder / file).parent_path());
        std::ofstream(folder / file) << "x";
    }
    ASSERT_TRUE(store.isReady("auto"));
    ASSERT_FALSE(store.isReady("en-US"));
    const SetupServices services = SetupServices::defaults();
    const struct {
        const char* configured;
        bool ready;
    } cases[] = {
        {"en-GB", true},   // no prompt of its own: the live transcript listens for any language
        {"", true},        // no language set
        {"ru", true},      {"en", false}, {"EN-us", false}, {"de", false},
    };
    for (const auto& c : cases) EXPECT_EQ(services.liveModelReady(c.configured), c.ready) << c.configured;
}
