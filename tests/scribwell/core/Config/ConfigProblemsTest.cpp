/*
 * Pins which stored values are reported as unusable, how they are quoted, and how the reports read
 * in English and Russian. A Problem carries the dotted key, the quoted value and the expected
 * kind; the tests build the same Problem through its factories and compare it whole. Wording
 * follows the interface language in force, so the phrases are checked with a language bound by a
 * scope.
 */
#include <gtest/gtest.h>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

using nlohmann::json;
using scribwell::Config;
using Problem = Config::Problem;

namespace {
std::vector<Problem> problemsOf(const json& object) {
    // The expected kind is worded while the values are checked, so the language must be bound
    // before the call and stay bound until it returns.
    scribwell::interface_language::Scope en(scribwell::InterfaceLanguage::english);
    return Config::unusableValues(object);
}
}  // namespace

TEST(ConfigProblems, ValuesOfTheWrongKind) {
    // The rules mirror the getters: 1 passes as a boolean and 2 does not, and blank text counts as
    // unset, so it is not reported. An explicit null is reported.
    struct Case {
        json object;
        // A list stored under an API key is shown as "[…]", so a key inside it does not reach the
        // message, whereas the list under auto_record.apps is quoted in full. In the last case
        // recordings_dir is reported first although summary is written first.
        std::vector<Problem> expected;
    } cases[] = {
        {{{"auto_record", {{"enabled", "yes"}}}}, {Problem::unusable("auto_record.enabled", "\"yes\"", "true or false")}},
        {{{"auto_record", {{"enabled", 1}}}}, {}},
        {{{"auto_record", {{"enabled", 2}}}}, {Problem::unusable("auto_record.enabled", "2", "true or false")}},
        {{{"transcription", {{"cloud", "deepgram"}}}},
         {Problem::unusable("transcription.cloud", "\"deepgram\"", "one of assemblyai, openai, elevenlabs")}},
        {{{"system_audio", ""}}, {}},
        {{{"system_audio", "   "}}, {}},
        {{{"auto_record", {{"apps", "zoom"}}}}, {Problem::unusable("auto_record.apps", "\"zoom\"", "a list of strings")}},
        {{{"auto_record", {{"apps", json::array({"zoom", 3})}}}},
         {Problem::unusable("auto_record.apps", "[\"zoom\",3]", "a list of strings")}},
        {{{"user_name", nullptr}}, {Problem::unusable("user_name", "null", "a string")}},
        {{{"auto_record", {{"start_delay_seconds", "3"}}}},
         {Problem::unusable("auto_record.start_delay_seconds", "\"3\"", "a number")}},
        {{{"transcription", {{"assemblyai", {{"api_key", 5}}}}}},
         {Problem::unusable("transcription.assemblyai.api_key", "5", "a string")}},
        {{{"transcription", {{"elevenlabs", {{"api_key", json::array({"sk-secret"})}}}}}},
         {Problem::unusable("transcription.elevenlabs.api_key", "[…]", "a string")}},
        {{{"summary", {{"backend", 1}}}, {"recordings_dir", false}},
         {Problem::unusable("recordings_dir", "false", "a string"),
          Problem::unusable("summary.backend", "1", "one of auto, claude-cli, anthropic-api, codex-cli, openai-api, ollama, vesky, none")}},
    };
    for (const auto& c : cases) EXPECT_EQ(problemsOf(c.object), c.expected) << c.object;
}

TEST(ConfigProblems, DescribeCutsLongValuesAt40Characters) {
    std::string long50(50, 'x');
    // The cut applies to the text inside the quotes, so the result is 42 characters long. For the
    // array below it applies to the whole serialized form, brackets and quotes included, which
    // leaves 40.
    EXPECT_EQ(Config::describe(long50), "\"" + std::string(40, 'x') + "\"");
    EXPECT_EQ(Config::describe(json("привет")), "\"привет\"");
    EXPECT_EQ(Config::describe(json(true)), "true");
    EXPECT_EQ(Config::describe(json(2.5)), "2.5");
    EXPECT_EQ(Config::describe(json::array({long50})).size(), 40u);
}

TEST(ConfigProblems, TextsInBothLanguages) {
    // Both problems are made before a language is bound, yet they read correctly in each scope
    // below, because the sentence is built when it is asked for.
    Problem unusable = Problem::unusable("auto_record.enabled", "\"yes\"", "true or false");
    Problem unreadable = Problem::unreadable("syntax error");
    {
        scribwell::interface_language::Scope en(scribwell::InterfaceLanguage::english);
        EXPECT_EQ(unusable.explanation(),
                  "auto_record.enabled in config.json is \"yes\", which Vesk can't use: it expects true or false, so "
                  "the default applies.");
        EXPECT_EQ(unusable.headline(), "config.json has a setting Vesk can't use — see Settings");
        // Searching backwards from position 0 can match only at the start, so this checks the
        // opening of the sentence and leaves the rest open.
        EXPECT_EQ(unreadable.explanation().rfind("config.json can't be read (syntax error). Until it is fixed, ", 0), 0u);
    }
    {
        scribwell::interface_language::Scope ru(scribwell::InterfaceLanguage::russian);
        EXPECT_EQ(unreadable.headline(), "config.json не читается — расшифровка и саммари ждут");
        // The list of choices is translated when the values are checked, so this Problem has to be
        // made inside the Russian scope.
        EXPECT_EQ(Config::unusableValues(json{{"system_audio", 3}}).at(0).expected, "одно из: app, all");
        EXPECT_EQ(unusable.explanation(),
                  "auto_record.enabled в config.json — \"yes\", а Vesky ждёт там true or false, поэтому действует "
                  "значение по умолчанию.");
    }
    // Both scopes have ended, so this message is compared under the language in force outside
    // them.
    EXPECT_STREQ(Config::Unreadable("bad").what(),
                 "config.json can't be read (bad) — transcription and summaries wait until it can");
}

TEST(ConfigProblems, OneReadingGivesItsProblems) {
    // A default File means that no configuration exists, which is not a problem, unlike one that
    // exists but cannot be read.
    Config::File absent;
    EXPECT_TRUE(Config::problems(absent).empty());
    // The object is empty, so the single problem comes from the kind and the reason alone.
    Config::File broken{Config::File::Kind::unreadable, json::object(), "why"};
    EXPECT_EQ(Config::problems(broken), std::vector<Problem>{Problem::unreadable("why")});
}
