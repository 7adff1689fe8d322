/*
 * Tests the health report check by check: the tests arrange a home, a configuration file or plain
 * facts, call the matching DoctorReport check and compare its status, text and remedy. Many
 * expectations are exact user-facing wording, so a change to that wording has to be made here too.
 * Checks that depend on time or on probed facts take them as arguments, while the others read the
 * current home, which a HomeFixture or a Home::Scope must put in place before the call. Later
 * tests work on real files, a loopback server and a fake login shell. The SHELL variable and the
 * tool lookup are shared by the whole process, so the test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/env/Environment.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LLM/Tooling.h"
#include "scribwell/core/Setup/DoctorReport.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using namespace scribwell;
using namespace std::chrono;
using Facts = DoctorReport::ModelFacts;
using Ollama = DoctorReport::OllamaStatus;

namespace {
// A fixed instant is passed wherever a check takes the time as an argument, so ages such as
// 1:02:05 come out the same on every run.
const SystemTime now = system_clock::from_time_t(1765630800);

// Renders checks through the report's own printer, so a test can search the status and the remedy
// together, as the user reads them.
std::string printed(const std::vector<Check>& checks) {
    std::ostringstream out;
    DoctorReport::print(checks, out);
    return out.str();
}

// Keeps a temporary home in place for as long as the fixture lives; checks called without
// arguments read their configuration from it. Calling config again writes the same file, so one
// test can step through several configurations, and a check must come after the config it is meant
// to see.
struct HomeFixture {
    testsupport::TempHome home;
    void config(const std::string& text) const { home.write(".config/vesk-scribwell/config.json", text); }
};

// Live recordings win: as long as one is live, the interrupted ones are left out of the text, and
// they are named only when no live one remains. The name shown is the last part of the folder's
// path.
TEST(DoctorReport, listsLiveRecordingsWithTheirAgeAndInterruptedOnesOtherwise) {
    using S = LiveRecordings::InProgress;
    constexpr auto live = FolderState::Kind::recording, gone = FolderState::Kind::interrupted;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, shown as 1:02:05; 65 seconds give 1:05
    // with no hour part. A recording without a start time is still listed, with words in place of
    // its age. The interrupted entry stands first in the list, which shows that the choice goes by
    // state and not by position.
    auto check = DoctorReport::checkLiveRecording(
        {S{"/r/2026-01-01_dead", 1, now - seconds(10), gone}, S{"/r/2026-01-02_live", 2, now - seconds(3725), live},
         S{"/r/2026-01-03_new", 3, now - seconds(65), live}, S{"/r/2026-01-04_x", 4, std::nullopt, live}},
        now);
    EXPECT_EQ(check.status.text,
              "in progress — 2026-01-02_live (1:02:05), 2026-01-03_new (1:05), 2026-01-04_x (started when unknown)");

    // Interrupted recordings are named without an age, whether their start is known (a) or not
    // (b).
    check = DoctorReport::checkLiveRecording({S{"/r/a", 1, now, gone}, S{"/r/b", 2, std::nullopt, gone}}, now);
    EXPECT_EQ(check.status.text, "interrupted and not yet recovered — a, b");
    EXPECT_TRUE(check.remediation->starts_with("start Vesk: the next launch"));

    // No recording in progress is the normal case, not something to warn about.
    EXPECT_EQ(DoctorReport::checkLiveRecording({}, now).status.kind, CheckStatus::Kind::ok);
}

// The two kinds of broken configuration need different advice. A file that doesn't parse has to be
// repaired or moved aside as a whole; one that parses but holds values of the wrong type only
// needs those values corrected.
TEST(DoctorReport, configProblemsChooseTheirRemedy) {
    HomeFixture f;
    EXPECT_EQ(DoctorReport::checkConfig().status.kind, CheckStatus::Kind::ok);  // no file

    f.config("{ not json");
    auto check = DoctorReport::checkConfig();
    // The remedy prints the absolute path, so the expected text is built from the fixture's home
    // rather than from a ~ path.
    const auto path = (f.home / ".config/vesk-scribwell/config.json").string();
    EXPECT_EQ(check.status.kind, CheckStatus::Kind::warn);
    EXPECT_EQ(check.remediation, "fix " + path + " by hand, or move it aside to start again from the defaults: mv " +
                                     path + " " + path + ".broken");

    // This is valid JSON, but a string and a number stand where booleans belong, so parsing
    // succeeds and the complaint comes from reading the values.
    f.config(R"({"transcription": {"enabled": "yes"}, "summary": {"enabled": 7}})");
    check = DoctorReport::checkConfig();
    EXPECT_EQ(check.remediation, "correct the values in " + path + ", or clear them in Settings");
    // Only asks for a text of more than one word; its exact wording is left open here.
    EXPECT_NE(check.status.text.find(' '), std::string::npos);
}

// A recent tone test is the stronger evidence, so it decides before the monitor is looked at. The
// monitor only chooses the text once there is no usable test time.
TEST(DoctorReport, systemAudioBelievesAToneTestForThirtyDaysAndElseLooksForTheMonitor) {
    // One row of inputs and expected results. An empty heard means no tone test is on record; an
    // empty monitor means the sound server gave no answer, which differs from false, where it
    // answered but has no monitor.
    struct Case {
        std::optional<SystemTime> heard;
        std::optional<bool> monitor;
        CheckStatus::Kind kind;
        std::string text;
        std::optional<std::string> remedy;
    };
    // The first row is ok although the monitor is missing, because the tone was heard a day ago.
    // Ages are whole days rounded down, so 3 hours is 0 days. 2592000 seconds are exactly 30 days
    // and still count; 31 days are stale. A test time in the future, one hour ahead, is treated as
    // no test at all.
    const Case cases[] = {
        {now - hours(24), false, CheckStatus::Kind::ok, "", "last successful tone test: 1 day ago; run `scribwell setup` to test again"},
        {now - hours(3), true, CheckStatus::Kind::ok, "", "last successful tone test: 0 days ago; run `scribwell setup` to test again"},
        {now - seconds(2592000), true, CheckStatus::Kind::ok, "", "last successful tone test: 30 days ago; run `scribwell setup` to test again"},
        {now - hours(24 * 31), true, CheckStatus::Kind::warn, "last successful tone test is stale",
         "last successful tone test: 31 days ago; run `scribwell setup` to test again"},
        // A monitor that no tone was heard through yet is not yet known to work.
        {now + hours(1), true, CheckStatus::Kind::warn, "not tested yet", "run `scribwell setup` to play a test tone"},
        {std::nullopt, true, CheckStatus::Kind::warn, "not tested yet", "run `scribwell setup` to play a test tone"},
        {std::nullopt, false, CheckStatus::Kind::warn, "the default output has no monitor source", std::nullopt},
        {std::nullopt, std::nullopt, CheckStatus::Kind::warn, "no sound server answers", std::nullopt},
    };
    for (const auto& c : cases) {
        auto check = DoctorReport::checkSystemAudio(c.heard, now, c.monitor);
        EXPECT_EQ(check.status.kind, c.kind);
        EXPECT_EQ(check.status.text, c.text);
        // A row without a remedy leaves the remediation unchecked; it does not claim that there is
        // none.
        if (c.remedy) {
            EXPECT_EQ(check.remediation, c.remedy);
        }
    }
}

// A missing folder is created with its parents. A recordings folder that can't be made keeps the
// user out of setup, whereas a denied microphone does not.
TEST(DoctorReport, recordingsFolderIsCreatedOrFails) {
    testsupport::TempDir dir;
    EXPECT_EQ(DoctorReport::checkRecordingsRoot(dir / "a/b").status.kind, CheckStatus::Kind::ok);
    EXPECT_TRUE(fs::is_directory(dir / "a/b"));
    dir.write("file", "x");
    // The path runs through a regular file, so no directory can be created below it. That makes
    // the failure independent of permissions, and the test also works for a user who may write
    // anywhere.
    auto check = DoctorReport::checkRecordingsRoot(dir / "file/sub");
    EXPECT_EQ(check.status.text, "can't create " + (dir / "file/sub").string());
    EXPECT_TRUE(check.explained.has_value());
    EXPECT_FALSE(DoctorReport::canContinueIntoSetup({check}));
    EXPECT_TRUE(DoctorReport::canContinueIntoSetup({{"microphone", CheckStatus::fail("denied"), {}, {}}}));
}

// Steps one home through a series of configurations, rewriting the file before each check.
TEST(DoctorReport, transcriptionAndAutoRecordChecks) {
    HomeFixture f;
    f.config(R"({"transcription": {"engine": "openai", "language": "ru"}})");
    auto check = DoctorReport::checkTranscription();
    // The key file is never created here, so the selected engine has no key in this home.
    const auto keyFile = (f.home / ".config/vesk-scribwell/keys/openai").string();
    EXPECT_EQ(check.status.text, "openai engine selected but no API key — transcripts will fail");
    // The suggested command creates the key file private before the key goes in.
    EXPECT_NE(check.remediation->find("(umask 077; rm -f " + keyFile + "; cat > " + keyFile + ")"),
              std::string::npos);
    // With umask 077 a new file gets mode 600 from the start, so no later chmod is needed and the
    // key is never readable by others in between. The rm -f matters too: redirecting into an
    // existing file would keep that file's old mode.
    EXPECT_EQ(check.remediation->find("chmod"), std::string::npos);

    // The model version and the language are each valid alone; the warning comes from the pair,
    // since v2 knows only English.
    f.config(R"({"transcription": {"local_engine": "parakeet", "model": "v2", "language": "ru"}})");
    check = DoctorReport::checkTranscription();
    EXPECT_EQ(check.status.text, "parakeet v2 is English-only but language is \"ru\"");
    EXPECT_EQ(check.remediation, "set transcription.model to \"v3\" — v2 won't fail on ru, it'll return phonetic nonsense");

    f.config(R"({"transcription": {"enabled": false}})");
    EXPECT_EQ(DoctorReport::checkTranscription().status.text, "disabled in config");

    // The number in the text is the length of the apps list, here 3, and the calendar adds its own
    // phrase.
    f.config(R"({"auto_record": {"enabled": true, "mic_activity": true, "calendar": true, "apps": ["a", "b", "c"]}})");
    EXPECT_EQ(DoctorReport::checkAutoRecord().status.text,
              "on — will record automatically from 3 known call apps and calendar events");
    // The feature is on but both triggers are off, so nothing could start a recording and the text
    // says so. This configuration also names no phone inbox, which is why the inbox check below
    // gives no result rather than an ok line.
    f.config(R"({"auto_record": {"enabled": true, "mic_activity": false, "calendar": false}})");
    EXPECT_EQ(DoctorReport::checkAutoRecord().status.text, "on, but every trigger is disabled");
    EXPECT_FALSE(DoctorReport::checkPhoneInbox().has_value());

    // The inbox is created when missing; one that can't be made is a warning with a remedy sentence.
    f.config(R"({"phone_inbox": {"enabled": true, "path": "~/Phone"}})");
    auto inbox = DoctorReport::checkPhoneInbox();
    ASSERT_TRUE(inbox.has_value());
    EXPECT_EQ(inbox->status.kind, CheckStatus::Kind::ok);
    // The ~ in the configured path stands for the fixture's home, so the folder appears there and
    // not in the home of whoever runs the tests.
    EXPECT_TRUE(fs::is_directory(f.home / "Phone"));
    // A regular file where the parent folder should be makes the inbox impossible to create. The
    // text shows the path as the user typed it, with its ~.
    f.home.write("blocked", "a file");
    f.config(R"({"phone_inbox": {"enabled": true, "path": "~/blocked/Phone"}})");
    inbox = DoctorReport::checkPhoneInbox();
    EXPECT_EQ(inbox->status.text, "can't read ~/blocked/Phone");
    EXPECT_TRUE(inbox->remediation.has_value());
    EXPECT_FALSE(inbox->explained.has_value());
}

// Follows one home through the life of a model: missing, refused, accepted and missing again. The
// order matters, because files left by one step are what the next step finds.
TEST(DoctorReport, aFreshHomeIsLedToWhisperAndAMissingParakeetSaysWhereACopyGoes) {
    HomeFixture f;
    // The speech package finds its models under the same home.
    platform::Environment::Scope environment({{"HOME", f.home.path().string()}});

    // Nothing configured: the engine "auto" falls back on Whisper, whose model comes by itself.
    auto check = DoctorReport::checkTranscription();
    EXPECT_EQ(check.status.kind, CheckStatus::Kind::warn);
    EXPECT_EQ(check.status.text, "whisper large-v3-turbo model not here yet (~550 MB)");
    // Remedies show the home as ~, so this one string serves for any temporary folder; the file
    // operations use the full path in model.
    const std::string place = "~/.local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin";
    EXPECT_EQ(check.remediation, "it downloads by itself before the first transcript while online; without a "
                                 "connection, put a Whisper model (a ggml .bin file) at " + place);

    // A file that is only there is not a model: the report loads it, and it is moved aside.
    const fs::path model = f.home.path() / ".local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin";
    f.home.write(".local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin", "weights");
    check = DoctorReport::checkTranscription();
    EXPECT_EQ(check.status.kind, CheckStatus::Kind::warn);
    // rfind with position 0 tests for a prefix. The rest of the message is the loader's own
    // wording and is left open.
    EXPECT_EQ(check.status.text.rfind("whisper large-v3-turbo model moved aside to " + place +
                                          ".rejected: it doesn't load (whisper.cpp could not load "
                                          "ggml-large-v3-turbo-q5_0.bin",
                                      0),
              0u)
        << check.status.text;
    const std::string remedy = "put a working Whisper model (a ggml .bin file) at " + place + ", or move " + place +
                               ".rejected back there to have it checked again";
    EXPECT_EQ(check.remediation, remedy);
    // The next run says the same: the file set aside is still the truth.
    const auto again = DoctorReport::checkTranscription();
    EXPECT_EQ(again.status.text, check.status.text);
    EXPECT_EQ(again.remediation, remedy);
    EXPECT_FALSE(fs::exists(model));
    EXPECT_EQ(testsupport::readText(model.string() + ".rejected"), "weights");

    // A model that loads: checked once, then known by its record.
    testsupport::writeTinyWhisperModel(model);
    EXPECT_EQ(DoctorReport::checkTranscription().status.kind, CheckStatus::Kind::ok);
    EXPECT_TRUE(fs::exists(model.string() + ".checked"));
    EXPECT_EQ(DoctorReport::checkTranscription().status.kind, CheckStatus::Kind::ok);

    // With a mirror named, that is where a missing model comes from.
    fs::remove(model);
    fs::remove(model.string() + ".rejected");
    {
        platform::Environment::Scope mirror({{"HOME", f.home.path().string()}, {"REGISTRY_URL", "file:///srv/models"}});
        EXPECT_EQ(DoctorReport::checkTranscription().remediation,
                  "it downloads from the model mirror (REGISTRY_URL) before the first transcript; without a "
                  "connection, put a Whisper model (a ggml .bin file) at " + place);
    }

    // Parakeet named by the configuration: no download brings it, and no hub address is shown.
    for (const char* config : {R"({"transcription": {"local_engine": "parakeet"}})",
                               R"({"transcription": {"engine": "parakeet", "local_engine": "gigaam"}})"}) {
        f.config(config);
        check = DoctorReport::checkTranscription();
        EXPECT_EQ(check.status.text, "parakeet v3 models are not published for this computer's model runtime") << config;
        EXPECT_EQ(check.remediation, "put a supplied copy in ~/.local/share/Brookvoice/Models, or choose whisper in "
                                     "Settings: it runs on this computer, and its model downloads by itself");
    }
    // GigaAM without its runner library can't run, whatever its model.
    f.config(R"({"transcription": {"engine": "gigaam"}})");
    check = DoctorReport::checkTranscription();
    // The text is compared only up to the opening bracket, because what follows is the system
    // loader's message.
    EXPECT_EQ(check.status.text.rfind("gigaam v3 can't run here: its runner library doesn't load (", 0), 0u)
        << check.status.text;
    EXPECT_EQ(check.remediation, "install the runner library libtranscribe.so or name it in SCRIBWELL_GIGAAM_LIBRARY, "
                                 "or choose whisper in Settings");
}

// A refused model moved back into place, as the README tells, is checked by
// the report itself rather than announced as waiting for a check: a file
// refused because it changed is checked as a new model and used; one that
// didn't load and still doesn't is set aside again, and told so.
TEST(DoctorReport, aRefusedModelMovedBackIsCheckedByTheReport) {
    HomeFixture f;
    platform::Environment::Scope environment({{"HOME", f.home.path().string()}});
    const fs::path model = f.home.path() / ".local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin";
    const fs::path rejected = model.string() + ".rejected";
    const std::string place = "~/.local/share/Vesk ScribWell/models/whisper/ggml-large-v3-turbo-q5_0.bin";
    struct Case {
        const char* what;
        bool loads;
    };
    for (const auto& c : {Case{"changed since it was checked", true}, Case{"doesn't load", false}}) {
        SCOPED_TRACE(c.what);
        // Clears the model, its .checked record and any .rejected file of the previous case, so a
        // case can't be judged by what the last one left.
        fs::remove_all(model.parent_path());
        fs::create_directories(model.parent_path());
        if (c.loads) {
            testsupport::writeTinyWhisperModel(model);
            // This check has to succeed first, because it writes the record that the altered file
            // is later compared with.
            ASSERT_EQ(DoctorReport::checkTranscription().status.kind, CheckStatus::Kind::ok);
            std::string bytes = testsupport::readText(model);
            // Flips the lowest bit of the last byte. The size stays the same and the model still
            // loads, but its content no longer matches the record.
            bytes.back() ^= 1;
            // The unnamed stream is closed at the end of the statement, so the file is complete
            // before the next check reads it.
            std::ofstream(model, std::ios::binary | std::ios::trunc) << bytes;
        } else {
            // These bytes are no model and have never been checked, so the refusal comes from
            // loading and not from a comparison.
            std::ofstream(model, std::ios::binary) << "weights";
        }
        const auto refused = DoctorReport::checkTranscription();
        EXPECT_EQ(refused.status.text.rfind("whisper large-v3-turbo model moved aside to " + place + ".rejected: ", 0), 0u)
            << refused.status.text;
        ASSERT_TRUE(fs::exists(rejected));
        // The rename is the step the remedy suggests to the user; it also empties the .rejected
        // name, so finding a file there later means that it was refused anew.
        fs::rename(rejected, model);

        const auto check = DoctorReport::checkTranscription();
        const std::string shown = printed({check});
        // The rendered text is searched because such advice could stand in the status or in the
        // remedy. The report must not send the user to run the very command that is printing it.
        EXPECT_EQ(shown.find("not checked again yet"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("run scribwell doctor"), std::string::npos) << shown;
        if (c.loads) {
            EXPECT_EQ(shown, "✓ transcription: ok\n");
            EXPECT_TRUE(fs::exists(model.string() + ".checked"));
            EXPECT_FALSE(fs::exists(rejected));
        } else {
            EXPECT_EQ(check.status.kind, CheckStatus::Kind::warn);
            EXPECT_EQ(check.status.text.rfind("whisper large-v3-turbo model moved aside to " + place +
                                                  ".rejected: it was moved back and still doesn't load (",
                                              0),
                      0u)
                << check.status.text;
            // The advice changes after a second refusal: the first one offered to move the file
            // back, which has now been tried.
            EXPECT_EQ(check.remediation, "put a working Whisper model (a ggml .bin file) at " + place + "; moving " +
                                             place + ".rejected back again won't help");
            EXPECT_FALSE(fs::exists(model));
            EXPECT_EQ(testsupport::readText(rejected), "weights");
        }
    }
}

// An ok, a warning and a failure have their own marks, and the arrow line appears only where a
// remedy is set, even for an ok check. The last field of a check is kept out of the print.
TEST(DoctorReport, printsOneLinePerCheckAndItsRemedy) {
    EXPECT_EQ(printed({{"a", CheckStatus::ok(), "do this", "never shown"},
                       {"b", CheckStatus::warn("careful"), {}, {}},
                       {"c", CheckStatus::fail("broken"), "fix it", {}}}),
              "✓ a: ok\n    → do this\n! b: careful\n✗ c: broken\n    → fix it\n");
    EXPECT_EQ(printed({}), "");
}

// ----- back-ends -----------------------------------------------------------------

Config::SummarySettings settings(const std::string& ollamaBase = "http://127.0.0.1:11434") {
    Config::SummarySettings s;
    s.ollamaModel = "llama3";
    s.ollamaBaseURL = ollamaBase;
    return s;
}

// A route that holds nothing but the preferred back-end's name.
MeetingEgress::Route route(const std::string& preference) { return {preference, std::nullopt}; }

// evaluate gets all it judges by as arguments, so the routes can be tested without tools, keys or
// a server.
TEST(DoctorBackends, evaluatesARouteAgainstTheFacts) {
    // With nothing available, auto names the reason for each back-end it tried, in its order of
    // preference.
    Facts nothing;
    nothing.ollama = {Ollama::Kind::unreachable, {}, {}};
    auto check = DoctorReport::evaluate("summary", route("auto"), nothing, settings());
    EXPECT_EQ(check.status.text,
              "no backend is ready — the claude CLI is not installed or does not run; no Anthropic key; the codex CLI "
              "is not installed or does not run; no OpenAI key; nothing answers at http://127.0.0.1:11434");
    EXPECT_EQ(check.remediation,
              "paste a key in Setup, install the claude or codex CLI, or start Ollama — or set summary.enabled=false");

    // Two back-ends are ready here. The one preferred by auto is named first and the other as its
    // fallback, and the note about where the transcript goes follows the first.
    Facts good;
    good.claudeRuns = true;
    good.ollama = {Ollama::Kind::running, {}, {{"llama3", 1, {}, {}}}};
    EXPECT_EQ(DoctorReport::evaluate("summary", route("auto"), good, settings()).status.text,
              "via claude-cli (then ollama) · the transcript leaves this machine");

    auto local = DoctorReport::evaluate("summary", route("ollama"), good, settings());
    EXPECT_EQ(local.status.kind, CheckStatus::Kind::ok);
    EXPECT_FALSE(local.remediation.has_value());

    // The same model on another host: the text names that address, since the transcript is sent
    // there.
    EXPECT_EQ(DoctorReport::evaluate("summary", route("ollama"), good, settings("http://10.1.2.3:11434")).status.text,
              "via ollama · the transcript goes to http://10.1.2.3:11434");

    // The server is still local, but the model's entry names a remote model, so a loopback address
    // alone does not mean that the transcript stays here.
    Facts cloud = good;
    cloud.ollama.models = {{"llama3", 1, std::string("llama3-cloud"), std::nullopt}};
    EXPECT_EQ(DoctorReport::evaluate("summary", route("ollama"), cloud, settings()).status.text,
              "via ollama · llama3 is an Ollama cloud model, so the transcript leaves this machine");

    // A running server is not enough; the configured model, llama3, has to be in its list, and
    // here only mistral is.
    Facts notPulled = good;
    notPulled.ollama.models = {{"mistral", 1, {}, {}}};
    check = DoctorReport::evaluate("speaker names", route("ollama"), notPulled, settings());
    EXPECT_EQ(check.name, "speaker names");
    EXPECT_EQ(check.status.text, "Ollama is running but llama3 is not pulled");
    EXPECT_EQ(check.remediation, "ollama pull llama3");

    // This route is reported as usable even with facts that offer nothing, so it does not depend
    // on them.
    EXPECT_EQ(DoctorReport::evaluate("summary", route("vesky"), nothing, settings()).status.text,
              "via vesky · the transcript leaves this machine");

    // An unknown name does not fall back to auto: the check says that no model will be asked and
    // lists the accepted names.
    check = DoctorReport::evaluate("summary", route("gpt"), nothing, settings());
    EXPECT_EQ(check.status.text, "backend \"gpt\" is not one Vesk knows — no model will be asked");
    EXPECT_EQ(check.remediation, "set it to auto or one of claude-cli, anthropic-api, codex-cli, openai-api, ollama, vesky");

    Facts badURL;
    badURL.openAIEndpointProblem = "plain http";
    // The key is set so that a missing key can't be the reason; the refused address alone blocks
    // the route.
    badURL.openAIKey = true;
    EXPECT_EQ(DoctorReport::evaluate("summary", route("openai-api"), badURL, settings()).status.text,
              "the OpenAI Base URL is refused: plain http");
    // No route at all means that there is nothing to check, which is ok even when no back-end is
    // ready.
    EXPECT_EQ(DoctorReport::evaluate("summary", std::nullopt, nothing, settings()).status.kind, CheckStatus::Kind::ok);
}

// Covers the step before evaluate, where the configuration decides which checks exist. Speaker
// names that follow the summary's back-end get no check of their own, as it would only repeat the
// summary's result.
TEST(DoctorBackends, summaryAndSpeakerNamesFollowTheConfiguration) {
    HomeFixture f;
    f.config(R"({"summary": {"enabled": false}})");
    auto summary = DoctorReport::checkSummary();
    EXPECT_EQ(summary.status.kind, CheckStatus::Kind::ok);
    EXPECT_FALSE(summary.remediation.has_value());

    f.config(R"({"speaker_names": {"backend": "summary"}})");
    EXPECT_FALSE(DoctorReport::checkSpeakerNames().has_value());

    // An injected home probes no server: the server counts as unreachable.
    f.config(R"({"summary": {"backend": "ollama"}, "speaker_names": {"backend": "ollama"}})");
    auto names = DoctorReport::checkSpeakerNames();
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE(names->status.text.starts_with("nothing answers at ")) << names->status.text;
}

// Uses a real server on the loopback interface to tell apart running, unreachable and refused.
TEST(DoctorBackends, probesTheModelServerWithinItsLimits) {
    testsupport::LoopbackServer server;
    server.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"models": [{"name": "llama3", "size": 5}]})", "application/json");
    });
    // Answers properly, but only after the 2 s listing limit (and within the 5 s wait).
    server.server().Get("/slow/api/tags", [](const httplib::Request&, httplib::Response& res) {
        // 4.2 seconds lies between the two limits on purpose. If only the 5 s wait applied, this
        // answer would arrive in time and count as running.
        std::this_thread::sleep_for(milliseconds(4200));
        res.set_content(R"({"models": [{"name": "llama3", "size": 5}]})", "application/json");
    });
    server.start();
    const auto base = "http://127.0.0.1:" + std::to_string(server.port());

    auto status = DoctorReport::ollamaStatus(base);
    EXPECT_EQ(status.kind, Ollama::Kind::running);
    ASSERT_EQ(status.models.size(), 1u);
    EXPECT_EQ(status.models[0].name, "llama3");

    const auto started = steady_clock::now();
    // A late answer is treated like no answer, although the server is up and its list is valid.
    EXPECT_EQ(DoctorReport::ollamaStatus(base + "/slow").kind, Ollama::Kind::unreachable);
    EXPECT_LT(steady_clock::now() - started, milliseconds(5500));  // never longer than the 5 s wait

    // An address that can't be used at all is refused, which is kept apart from a server that
    // doesn't answer.
    EXPECT_EQ(DoctorReport::ollamaStatus("not a url").kind, Ollama::Kind::refused);
    {
        HomeFixture f;  // an injected home does not probe
        // The same address was found running above, so the result changes only because of the
        // injected home.
        EXPECT_EQ(DoctorReport::ollamaStatus(base).kind, Ollama::Kind::unreachable);
    }
}

// The report looks for the back-ends' command-line tools on a thread of its
// own, under the home it runs for: one login shell for both tools, whose
// answer the summary and speaker-names checks then use; a home that does not
// look for tools starts none.
TEST(DoctorReport, theBackEndToolsAreLookedForOnceUnderTheReportsHome) {
    // Tools, shell and homes all lie in this folder, so nothing depends on what is installed on
    // the computer.
    testsupport::TempDir dir;
    const auto executable = [&](const std::string& name, const std::string& text) {
        auto path = dir.write(name, text);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    const auto claude = executable("bin/claude", "#!/bin/sh\necho 'claude 1.0'\n");
    const auto codex = executable("bin/codex", "#!/bin/sh\necho 'codex 2.0'\n");
    const auto started = dir / "shell-started";
    // The fake shell appends its first two arguments to a file, which makes each start leave one
    // line, and then prints the two paths as command -v would.
    const auto shell = executable("fake-shell", "#!/bin/sh\necho \"$1 $2\" >> '" + started.string() + "'\necho '" +
                                                    claude.string() + "'\necho '" + codex.string() + "'\n");
    // Kept so that the variable can be restored at the end, or unset again if it was not set
    // before.
    const auto savedShell = platform::Environment::get("SHELL");
    ::setenv("SHELL", shell.c_str(), 1);
    // Points the search of the usual folders at one that doesn't exist, so a tool is found through
    // the shell or not at all.
    Tooling::setInstallFolders(std::vector<fs::path>{dir / "nothing here"});
    for (const bool discovers : {true, false}) {
        // Drops the remembered answer; otherwise the second pass could use the tools found in the
        // first and would prove nothing.
        Tooling::forget();
        fs::remove(started);
        const fs::path homeFolder = dir / (discovers ? "looks" : "does not look");
        Home::Scope scope(Home{homeFolder, Home::Environment{}, discovers, nullptr});
        // No home is passed here, so the scope above must already be in place for the file to land
        // in this pass's home.
        testsupport::TempHome::writeConfig(
            R"({"summary": {"backend": "claude-cli"}, "speaker_names": {"backend": "codex-cli"}})");
        const auto checks = DoctorReport::run(homeFolder / "Recordings", true);
        // Tells whether the named check found its back-end. A missing check is reported as a
        // failure of its own, since returning false alone would look right in the pass that
        // expects no tools.
        const auto found = [&](const std::string& name) {
            for (const auto& check : checks)
                if (check.name == name) return check.status.text.starts_with("via ");
            ADD_FAILURE() << "no " << name << " check";
            return false;
        };
        // Each check needs a different tool, claude here and codex below, so both pass only if the
        // single shell start delivered both paths.
        EXPECT_EQ(found("summary"), discovers) << printed(checks);
        EXPECT_EQ(found("speaker names"), discovers) << printed(checks);
        if (discovers)
            EXPECT_EQ(testsupport::readText(started), "-lic command -v claude codex\n");
        else
            EXPECT_FALSE(fs::exists(started));
    }
    // Forgets the fake tools before their folder is deleted. The expectations above don't end the
    // test early; an ASSERT there would return before this cleanup.
    Tooling::forget();
    Tooling::setInstallFolders(std::nullopt);
    if (savedShell)
        ::setenv("SHELL", savedShell->c_str(), 1);
    else
        ::unsetenv("SHELL");
}

}  // namespace
