/*
 * Pins how settings are read from a parsed JSON object: the key names and their order, the walk
 * through nested objects, the fallback to defaults, and the typed records built on top. The getter
 * tests hand the object in directly and need no files. Most record tests write a configuration
 * into a temporary home and then call a reader without arguments, which finds the file through the
 * home in force, so the TempHome has to exist before the call. Where only the home's own
 * properties matter, a Home::Scope is bound instead and must stay alive during the reads.
 */
#include <gtest/gtest.h>

#include "scribwell/core/Config/Config.h"
#include "tests/support/TempHome.h"

using testsupport::TempHome;
using nlohmann::json;
using scribwell::Config;
using Key = Config::Key;

TEST(ConfigKeys, SeventyFiveKeysInTheirFixedOrder) {
    // Stops the test on a wrong count, since the positions checked below would then mean little.
    ASSERT_EQ(Config::allKeys().size(), 75u);
    EXPECT_EQ(Config::rawValue(Config::allKeys().front()), "recordings_dir");
    EXPECT_EQ(Config::rawValue(Key::autoRecordApps), "auto_record.apps");
    // Positions count from zero. A key inserted ahead of this one shifts both numbers, while one
    // appended at the end changes only the count and the last name.
    EXPECT_EQ(static_cast<int>(Key::autoRecordApps), 40);
    EXPECT_EQ(static_cast<int>(Key::interfaceLanguage), 52);
    EXPECT_EQ(Config::rawValue(Config::allKeys().back()), "dictation.cleanup");
    // The round trip also rules out two keys sharing a name: the lookup could return only one of
    // them, and the comparison would fail for the other.
    for (Key k : Config::allKeys()) EXPECT_EQ(Config::keyFromRawValue(Config::rawValue(k)), k);
    EXPECT_EQ(Config::keyPath(Key::transcriptionAssemblyAIAPIKeyPath),
              (std::vector<std::string>{"transcription", "assemblyai", "api_key_path"}));
}

TEST(ConfigGetters, LookUpFollowsNestedObjectsOnly) {
    // A dot in a key's name stands for a step into a nested object, so a flat member literally
    // called "summary.backend" is not found.
    Config::Object dotted = json{{"summary.backend", "ollama"}};
    EXPECT_EQ(Config::value(Key::summaryBackend, dotted), std::nullopt);
    // A string sits where an object belongs. The walk ends there as unset instead of failing, so
    // the text is empty-handed and the flag falls back to its default of true.
    Config::Object summaryText = json{{"summary", "oops"}};
    EXPECT_EQ(Config::text(Key::summaryModel, summaryText), std::nullopt);
    EXPECT_TRUE(Config::flag(Key::summaryEnabled, summaryText));
    EXPECT_EQ(Config::value(Key::summaryBackend, std::nullopt), std::nullopt);
}

TEST(ConfigGetters, TextIsUntrimmedAndBlankIsUnset) {
    // Surrounding spaces are kept, text made only of whitespace counts as unset, and a number is
    // not converted to text. A caller that needs trimmed text has to trim it.
    Config::Object in = json{{"summary", {{"model", " m1 "}, {"language", "  \n"}, {"backend", 5}}}};
    EXPECT_EQ(Config::text(Key::summaryModel, in), " m1 ");
    EXPECT_EQ(Config::text(Key::summaryLanguage, in), std::nullopt);
    EXPECT_EQ(Config::text(Key::summaryBackend, in), std::nullopt);
    EXPECT_EQ(Config::textOrDefault(Key::summaryBackend, in), "auto");
    EXPECT_EQ(Config::textOrDefault(Key::transcriptionCloud, std::nullopt), "assemblyai");
    EXPECT_EQ(Config::textOrDefault(Key::transcriptionLanguage, std::nullopt), "");
}

TEST(ConfigGetters, FlagsAndNumbersTakeTheSchemaDefaultForUnusableValues) {
    // Only booleans and the numbers 0 and 1 are usable as flags. The string "false" is not parsed,
    // so it gives the default true, as do 2 and null.
    struct Case {
        json stored;
        bool flag;  // auto_record.enabled, default true
    } flags[] = {{"false", true}, {0, false}, {1, true}, {2, true}, {false, false}, {nullptr, true}};
    for (const auto& c : flags)
        EXPECT_EQ(Config::flag(Key::autoRecordEnabled, json{{"auto_record", {{"enabled", c.stored}}}}), c.flag)
            << c.stored;
    // Strings are not parsed here either, so "20" gives 15, and true is not taken as 1. Usable
    // numbers pass through without a range check: -3 stays -3.
    struct NumberCase {
        json stored;
        double number;  // auto_record.stop_delay_seconds, default 15
    } numbers[] = {{"20", 15}, {20.5, 20.5}, {-3, -3}, {true, 15}};
    for (const auto& c : numbers)
        EXPECT_EQ(Config::number(Key::autoRecordStopDelaySeconds, json{{"auto_record", {{"stop_delay_seconds", c.stored}}}}),
                  c.number)
            << c.stored;
    EXPECT_FALSE(Config::flag(Key::window, std::nullopt));
    // Asking a text key for a flag or a number is not an error; it gives false or 0.
    EXPECT_FALSE(Config::flag(Key::recordingsDir, std::nullopt));
    EXPECT_EQ(Config::number(Key::userName, std::nullopt), 0);
}

TEST(ConfigRecords, AutoRecordDefaultsAndOverrides) {
    TempHome home;
    // Nothing has been written yet, so this reading shows the defaults alone.
    auto d = Config::autoRecord();
    EXPECT_TRUE(d.enabled);
    EXPECT_TRUE(d.askFirst);
    EXPECT_TRUE(d.micActivity);
    EXPECT_FALSE(d.calendar);
    EXPECT_EQ(d.startDelay, 3);
    EXPECT_EQ(d.stopDelay, 15);
    EXPECT_EQ(d.minDuration, 45);
    // Held in seconds although the setting is in minutes: 18000 is 300 minutes, and the 2 written
    // below comes back as 120.
    EXPECT_EQ(d.maxDuration, 18000);
    EXPECT_EQ(d.silenceStop, 600);
    EXPECT_EQ(d.callApps, Config::standardCallApps());
    EXPECT_TRUE(d.ignoreApps.empty());

    // A bare string is not a list, so "apps" falls back to the standard applications. The valid
    // neighbours in the same object still take effect.
    home.writeConfig(R"({"auto_record": {"apps": "zoom", "ignore_apps": ["obs"], "max_duration_minutes": 2}})");
    auto r = Config::autoRecord();
    EXPECT_EQ(r.callApps, Config::standardCallApps());
    EXPECT_EQ(r.ignoreApps, std::vector<std::string>{"obs"});
    EXPECT_EQ(r.maxDuration, 120);
    // any_app overrides the list, so "zoom" is dropped and callApps comes back empty.
    home.writeConfig(R"({"auto_record": {"apps": ["zoom"], "any_app": true}})");
    EXPECT_TRUE(Config::autoRecord().callApps.empty());
    // An explicitly empty list is a usable value and does not bring the standard applications
    // back.
    home.writeConfig(R"({"auto_record": {"apps": []}})");
    EXPECT_TRUE(Config::autoRecord().callApps.empty());
}

TEST(ConfigRecords, EngineChoicesWarnOnNamesOutsideTheirList) {
    TempHome home;
    // Names match exactly, so "OpenAI" is as unknown as "deepgram" and both warn. A blank value
    // counts as unset and takes the same default silently.
    struct Case {
        const char* file;
        std::string cloud;
        bool warns;
    } cases[] = {
        {R"({"transcription": {"cloud": "deepgram"}})", "assemblyai", true},
        {R"({"transcription": {"cloud": "OpenAI"}})", "assemblyai", true},
        {R"({"transcription": {"cloud": "   "}})", "assemblyai", false},
        {R"({"transcription": {"cloud": "elevenlabs"}})", "elevenlabs", false},
    };
    for (const auto& c : cases) {
        home.writeConfig(c.file);
        // Each capture has to be fetched before the next begins, because GoogleTest allows one
        // stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Config::transcriptionCloudProvider(), c.cloud) << c.file;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(!err.empty(), c.warns) << c.file;
    }
    home.writeConfig(R"({"transcription": {"cloud": "deepgram", "local_engine": "whisper"}})");
    testing::internal::CaptureStderr();
    Config::transcriptionCloudProvider();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: unknown cloud engine \"deepgram\" — using assemblyai\n");
    // The unknown cloud name is still in the file. Reading the local engine stays silent because
    // the warning comes from reading the cloud setting, not from loading the file.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Config::transcriptionLocalEngine(), "whisper");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ConfigRecords, DictationChoicesMatchExactly) {
    TempHome home;
    EXPECT_EQ(Config::dictationKeyText(), "right_command");
    // Two values differ from a valid name only in case and the third is not in the list; all three
    // give the defaults.
    home.writeConfig(R"({"dictation": {"engine": "GigaAM", "meeting_mic": "Include", "cleanup": "gpt"}})");
    EXPECT_EQ(Config::dictationEngine(), Config::DictationEngine::parakeet);
    EXPECT_EQ(Config::dictationMeetingMic(), Config::DictationMeetingMic::exclude);
    EXPECT_EQ(Config::dictationCleanup(), Config::DictationCleanup::off);
    home.writeConfig(R"({"dictation": {"engine": "gigaam", "meeting_mic": "include", "cleanup": "ollama"}})");
    EXPECT_EQ(Config::dictationEngine(), Config::DictationEngine::gigaam);
    EXPECT_EQ(Config::dictationMeetingMic(), Config::DictationMeetingMic::include);
    EXPECT_EQ(Config::dictationCleanup(), Config::DictationCleanup::ollama);
}

TEST(ConfigRecords, SummaryCompatibleServerRules) {
    // A home that leaves the local model server to the machine.
    scribwell::Home::Scope machine(scribwell::Home{"/nonexistent", scribwell::Home::Environment{}, false, nullptr, std::nullopt});
    auto s = Config::summary(std::nullopt);
    EXPECT_EQ(s.openAIBaseURL, "https://api.openai.com/v1");
    EXPECT_FALSE(s.openAICompatible);
    EXPECT_EQ(s.ollamaBaseURL, "http://127.0.0.1:11434");
    // model is already filled with a default, so configuredModel is what tells whether the user
    // chose one.
    EXPECT_EQ(s.model, "claude-opus-5");
    EXPECT_EQ(s.configuredModel, std::nullopt);
    EXPECT_EQ(s.apiKeyPath, std::nullopt);

    // With the flag set but no address given, the address stays empty instead of becoming OpenAI's
    // own.
    s = Config::summary(json{{"summary", {{"openai_compatible", true}}}});
    EXPECT_TRUE(s.openAICompatible);
    EXPECT_EQ(s.openAIBaseURL, "");

    // An explicit false wins over the address, which is then ignored in favour of OpenAI's.
    s = Config::summary(json{{"summary", {{"openai_compatible", false}, {"openai_base_url", "https://groq.example/v1"}}}});
    EXPECT_FALSE(s.openAICompatible);
    EXPECT_EQ(s.openAIBaseURL, "https://api.openai.com/v1");

    // With no flag, an address other than OpenAI's is enough to mark the server as compatible. The
    // address is trimmed here, unlike what Config::text returns.
    s = Config::summary(json{{"summary", {{"openai_base_url", "  https://groq.example/v1 \n"}, {"model", "m"},
                                          {"ollama_model", "llama"}}}});
    EXPECT_TRUE(s.openAICompatible);
    EXPECT_EQ(s.openAIBaseURL, "https://groq.example/v1");
    EXPECT_EQ(s.configuredModel, "m");
    EXPECT_TRUE(s.ollamaConfigured);
}

TEST(ConfigRecords, DeliveryKeysComeFromTheConfiguredFileOrTheKeysFolder) {
    TempHome home;
    home.write(".config/vesk-scribwell/keys/telegram", "tg-key\n");
    home.write(".config/vesk-scribwell/keys/notion", "  notion-key ");
    // The configured path names a missing file, so the Telegram key is unset even though the keys
    // folder holds one. Notion has no configured path, so its key comes from the folder, trimmed.
    home.writeConfig(R"({"delivery": {"telegram_key_path": "~/missing", "telegram_chat_id": "42"}})");
    auto d = Config::delivery();
    EXPECT_EQ(d.telegramKey, std::nullopt);
    EXPECT_EQ(d.notionKey, "notion-key");
    EXPECT_EQ(d.telegramChat, "42");
    EXPECT_FALSE(d.includeTranscript);
}

TEST(ConfigRecords, PhoneInboxDefaultsToTheSyncFolderInTheHome) {
    TempHome home;
    auto inbox = Config::phoneInbox();
    EXPECT_FALSE(inbox.enabled);
    // The folder is filled in even while the inbox is disabled.
    EXPECT_EQ(inbox.folder, home.path() / "Sync/Vesk");
}

// Unset in the configuration, the local model server is where the home
// says: the machine's own for the program, where the environment names it
// when it does, and a closed port for a test's home unless it names one.
TEST(ConfigRecords, TheLocalModelServerIsWhereTheHomeSays) {
    using scribwell::Home;
    const auto unset = nlohmann::json::object();
    struct Case {
        const char* what;
        Home home;
        std::string expected;
    };
    // The last member of Home decides: nullopt leaves the address to the environment and then to
    // the machine, leaving it out gives the closed address, and a string is used as it stands.
    const Case cases[] = {
        {"the machine's", Home{"/nonexistent", Home::Environment{}, false, nullptr, std::nullopt}, "http://127.0.0.1:11434"},
        {"the environment's",
         Home{"/nonexistent", Home::Environment{{"SCRIBWELL_OLLAMA_URL", "http://127.0.0.1:5000"}}, false, nullptr, std::nullopt},
         "http://127.0.0.1:5000"},
        {"a test's", Home{"/nonexistent", Home::Environment{}, false, nullptr}, Home::closedAddress},
        {"one a test names", Home{"/nonexistent", Home::Environment{}, false, nullptr, "http://127.0.0.1:6000"},
         "http://127.0.0.1:6000"},
    };
    for (const auto& c : cases) {
        Home::Scope scope(c.home);
        EXPECT_EQ(Config::summary(unset).ollamaBaseURL, c.expected) << c.what;
        // Default-constructed settings take their address from the current home too, so they must
        // be created inside the scope.
        EXPECT_EQ(Config::SummarySettings().ollamaBaseURL, c.expected) << c.what;
        // An address in the configuration wins over whatever the home says.
        EXPECT_EQ(Config::summary(nlohmann::json{{"summary", {{"ollama_base_url", "http://127.0.0.1:7000"}}}}).ollamaBaseURL,
                  "http://127.0.0.1:7000")
            << c.what;
    }
}
