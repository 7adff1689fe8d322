/*
 * Holds the table of settings to the configuration keys, and checks what is derived from it:
 * texts, defaults, the reading of input and the report of unknown keys. Entries carry their texts
 * in the interface language in force when they are built, so a test that compares wording opens a
 * lang::Scope before it asks for them. The helper entry() picks one entry by key, which the tests
 * then pass to resolve, describeDefault or restartNote. Totals are exact on purpose: adding or
 * removing a setting means changing them here as well.
 */
#include <gtest/gtest.h>

#include <set>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/SettingsSchema.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

using nlohmann::json;
using scribwell::Config;
using scribwell::SettingsSchema;
using Input = SettingsSchema::Input;
using Resolution = SettingsSchema::Resolution;
using Tag = SettingsSchema::Kind::Tag;
namespace lang = scribwell::interface_language;

namespace {
// Returns a copy of the entry with this full key. An unknown key records a failure but does not
// stop the test, which goes on with an empty entry and may fail again further down.
SettingsSchema::Entry entry(const std::string& key) {
    for (auto& e : SettingsSchema::everyEntry())
        if (e.key() == key) return e;
    ADD_FAILURE() << "no entry " << key;
    return {};
}
}  // namespace

TEST(SettingsSchema, ShapeOfTheSections) {
    lang::Scope en(scribwell::InterfaceLanguage::english);
    auto sections = SettingsSchema::sections();
    ASSERT_EQ(sections.size(), 9u);
    EXPECT_EQ(sections.front().title, "Recording by itself");
    EXPECT_EQ(sections.back().title, "Interface");
    auto every = SettingsSchema::everyEntry();
    // The sum after the loop rests on this count: 78 entries and 2 inline API keys equal the 75
    // keys of Config plus the 5 read raw.
    EXPECT_EQ(every.size(), 78u);
    // Read straight from the file by the parts that use them, not through the key table.
    const std::set<std::string> readRaw{"calendar_folder", "echo_cancellation.library", "echo_cancellation.model",
                                        "whisper_model.sha256", "gigaam_model.sha256"};
    std::set<std::string> keys;
    for (const auto& e : every) {
        // insert reports false for a key already seen, so two entries can't share one key.
        EXPECT_TRUE(keys.insert(e.key()).second) << "twice: " << e.key();
        EXPECT_FALSE(e.label.empty()) << e.key();
        EXPECT_FALSE(e.help.empty()) << e.key();
        // An entry's key is either in Config's key table or in readRaw: being in both fails, and
        // so does being in neither.
        EXPECT_EQ(Config::keyFromRawValue(e.key()).has_value(), !readRaw.count(e.key())) << e.key();
        if (e.kind.tag == Tag::choice) {
            const auto& o = e.kind.options;
            // A choice must offer its own default among its options. The default has to be a
            // string too, or get would throw.
            EXPECT_NE(std::find(o.begin(), o.end(), e.defaultValue.get<std::string>()), o.end()) << e.key();
        }
    }
    // Every key but the two inline API keys has an entry.
    EXPECT_EQ(keys.size() + 2, Config::allKeys().size() + readRaw.size());
    EXPECT_EQ(entry("dictation.key").defaultValue, "right_command");
    EXPECT_EQ(entry("interface_language").kind.options, (std::vector<std::string>{"auto", "en", "ru"}));
    EXPECT_EQ(entry("auto_record.ask_first").help,
              "When a call starts, an offer to record shows in the top right corner. Not pressed within 20 seconds, "
              "nothing is recorded — start it by hand if you change your mind.");
    const auto& tmpl = SettingsSchema::builtInSummaryTemplate();
    // Length and line count stand in for the whole text, so an edit to the template that alters
    // either has to be repeated here.
    EXPECT_EQ(tmpl.size(), 593u);
    EXPECT_EQ(std::count(tmpl.begin(), tmpl.end(), '\n'), 19);
}

// Builds the table once in each language and compares the two position by position. Paths, kinds,
// options, flags and value defaults have to agree, so that a change of language never changes what
// a setting means.
TEST(SettingsSchema, RussianChangesTextsOnly) {
    std::vector<SettingsSchema::Entry> en, ru;
    {
        // The scope ends with its block, so neither language reaches into the other's entries.
        lang::Scope s(scribwell::InterfaceLanguage::english);
        en = SettingsSchema::everyEntry();
    }
    {
        lang::Scope s(scribwell::InterfaceLanguage::russian);
        ru = SettingsSchema::everyEntry();
        EXPECT_EQ(SettingsSchema::sections()[1].title, "Звук");
        EXPECT_EQ(entry("auto_record.start_delay_seconds").kind.unit, "с");
        EXPECT_EQ(entry("auto_record.max_duration_minutes").kind.unit, "мин");
        EXPECT_EQ(entry("auto_record.apps").defaultValue, "известные приложения и браузеры");
        EXPECT_EQ(SettingsSchema::describeDefault(entry("auto_record.min_duration_seconds")), "45 с");
        EXPECT_EQ(SettingsSchema::describeDefault(entry("window")), "выключено");
    }
    // Fatal, because the loop indexes both lists by the length of the first.
    ASSERT_EQ(en.size(), ru.size());
    for (size_t i = 0; i < en.size(); ++i) {
        EXPECT_EQ(en[i].path, ru[i].path);
        EXPECT_EQ(en[i].kind.tag, ru[i].kind.tag);
        EXPECT_EQ(en[i].kind.options, ru[i].kind.options);
        EXPECT_EQ(en[i].needsRestart, ru[i].needsRestart);
        EXPECT_EQ(en[i].askedInSetup, ru[i].askedInSetup);
        EXPECT_EQ(en[i].hasValueDefault, ru[i].hasValueDefault);
        // Without a value default the field may hold a translated description, as auto_record.apps
        // does, and the languages then rightly differ.
        if (en[i].hasValueDefault) {
            EXPECT_EQ(en[i].defaultValue, ru[i].defaultValue) << en[i].key();
        }
        // A help text left untranslated shows up here as an equal pair.
        EXPECT_NE(en[i].help, ru[i].help) << en[i].key();
    }
}

TEST(SettingsSchema, KnownKeysAndAdvancedSections) {
    auto known = SettingsSchema::knownKeys();
    // Wider than the 78 entries: the two inline API keys, for instance, are known without having
    // an entry.
    EXPECT_EQ(known.size(), 82u);
    std::set<std::string> set(known.begin(), known.end());
    for (const char* k : {"compress_tracks", "keep_uncompressed", "transcription.assemblyai.api_key",
                          "transcription.elevenlabs.api_key"})
        EXPECT_TRUE(set.count(k)) << k;
    // The name of an enclosing object is not a key in itself.
    EXPECT_FALSE(set.count("transcription"));

    lang::Scope en(scribwell::InterfaceLanguage::english);
    // Dictation and the entries already asked in the setup are left out, which leaves 8 of the 9
    // sections and 56 of the 78 entries.
    auto advanced = SettingsSchema::advancedSections();
    EXPECT_EQ(advanced.size(), 8u);
    size_t count = 0;
    for (const auto& s : advanced) {
        EXPECT_NE(s.title, "Dictation");
        for (const auto& e : s.entries) EXPECT_FALSE(e.askedInSetup) << e.key();
        count += s.entries.size();
        if (s.title == "Recordings from a phone") {
            EXPECT_EQ(s.entries.size(), 2u);
        }
        if (s.title == "Sending after a meeting") {
            EXPECT_EQ(s.entries.size(), 6u);
        }
    }
    EXPECT_EQ(count, 56u);
    EXPECT_EQ(SettingsSchema::restartNote(entry("window")), "“Open the window at launch” applies the next time Vesk starts.");
}

TEST(SettingsDefaults, ValueDefaults) {
    using VD = SettingsSchema::ValueDefault;
    const auto& d = SettingsSchema::valueDefaults();
    EXPECT_EQ(d.size(), 51u);
    EXPECT_EQ(d.at("auto_record.stop_delay_seconds"), VD::ofNumber(15));
    EXPECT_EQ(d.at("auto_record.enabled"), VD::ofFlag(true));
    EXPECT_EQ(d.at("beta_updates"), VD::ofFlag(false));
    EXPECT_EQ(d.at("summary.ollama_base_url"), VD::ofString("http://127.0.0.1:11434"));
    EXPECT_EQ(d.at("summary.template"), VD::ofString(SettingsSchema::builtInSummaryTemplate()));
    // These have no fixed value to compare with, so they must be absent from the map.
    for (const char* k : {"recordings_dir", "auto_record.apps", "user_name"}) EXPECT_EQ(d.count(k), 0u) << k;
    // The type is part of a default: a false flag is not the number 0.
    EXPECT_FALSE(VD::ofFlag(false) == VD::ofNumber(0));
}

TEST(SettingsDefaults, ResolvesInputs) {
    // The default is 45, so " 45 " is trimmed and clears the setting, as blank text does, while
    // "60" sets 60. A sign is read, but a fraction, a unit or a number beyond the signed 64-bit
    // range is invalid.
    auto minDuration = entry("auto_record.min_duration_seconds");
    // On by default: toggling it on clears the setting and off stores false. The typed text "true"
    // is invalid, as a flag takes a toggle.
    auto enabled = entry("auto_record.enabled");
    // Options are matched exactly: "app" is the default and clears, while "App" and an empty
    // choice are invalid.
    auto systemAudio = entry("system_audio");
    // Text is trimmed before it is compared or stored, so the default with blanks around it still
    // clears and " other " is set as "other".
    auto model = entry("summary.model");
    // The word "off" clears this setting and is not stored as an address.
    auto webhook = entry("delivery.webhook_url");
    // A list is split at commas and its blank parts are dropped: "a, ,b," gives a and b, while " ,
    // ," leaves nothing and clears.
    auto apps = entry("auto_record.apps");
    struct Case {
        Input input;
        const SettingsSchema::Entry& e;
        Resolution expected;
    } cases[] = {
        {Input::text(" 45 "), minDuration, Resolution::clear()},
        {Input::text("60"), minDuration, Resolution::set(60)},
        {Input::text("+7"), minDuration, Resolution::set(7)},
        {Input::text("-5"), minDuration, Resolution::set(-5)},
        {Input::text("4.5"), minDuration, Resolution::invalid()},
        {Input::text("-"), minDuration, Resolution::invalid()},
        {Input::text("45 s"), minDuration, Resolution::invalid()},
        {Input::text("12345678901234567890"), minDuration, Resolution::invalid()},
        {Input::text("   "), minDuration, Resolution::clear()},
        {Input::toggle(true), enabled, Resolution::clear()},
        {Input::toggle(false), enabled, Resolution::set(false)},
        {Input::toggle(true), model, Resolution::invalid()},
        {Input::text("true"), enabled, Resolution::invalid()},
        {Input::choice("all"), systemAudio, Resolution::set("all")},
        {Input::choice("app"), systemAudio, Resolution::clear()},
        {Input::choice(""), systemAudio, Resolution::invalid()},
        {Input::choice("App"), systemAudio, Resolution::invalid()},
        {Input::choice("all"), model, Resolution::invalid()},
        {Input::text(" claude-opus-5 \n"), model, Resolution::clear()},
        {Input::text(" other "), model, Resolution::set("other")},
        {Input::text("off"), webhook, Resolution::clear()},
        {Input::text("a, ,b,"), apps, Resolution::set(json::array({"a", "b"}))},
        {Input::text(" , ,"), apps, Resolution::clear()},
    };
    lang::Scope en(scribwell::InterfaceLanguage::english);
    for (const auto& c : cases)
        EXPECT_EQ(SettingsSchema::resolve(c.input, c.e), c.expected) << c.e.key() << " <- '" << c.input.value << "'";
}

// A key may be written dotted or as nested objects, and summary.backend is known either way. A
// stray name inside a known object is reported by its full path, summary.colour, but an unknown
// object once by its own name, foo. The result is in order of name: z and a come back as a, z.
TEST(SettingsDefaults, StrayKeys) {
    struct Case {
        json object;
        std::vector<std::string> expected;
    } cases[] = {
        {{{"summary.backend", "x"}, {"colour", "red"}}, {"colour"}},
        {{{"summary", {{"backend", "x"}, {"colour", "red"}}}}, {"summary.colour"}},
        {{{"foo", {{"bar", 1}}}}, {"foo"}},
        {{{"compress_tracks", true}, {"transcription", {{"assemblyai", {{"api_key", "k"}}}}}}, {}},
        {{{"z", 1}, {"a", 2}}, {"a", "z"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SettingsSchema::strayKeys(c.object), c.expected) << c.object;
    lang::Scope en(scribwell::InterfaceLanguage::english);
    EXPECT_EQ(SettingsSchema::strayKeysNote({"a", "b"}), "Not read by this version: a, b");
}

TEST(SettingsDefaults, DescribeAndCompare) {
    lang::Scope en(scribwell::InterfaceLanguage::english);
    EXPECT_EQ(SettingsSchema::describeDefault(entry("auto_record.start_delay_seconds")), "3 seconds");
    EXPECT_EQ(SettingsSchema::describeDefault(entry("auto_record.enabled")), "on");
    EXPECT_EQ(SettingsSchema::describeDefault(entry("window")), "off");
    EXPECT_EQ(SettingsSchema::describeDefault(entry("transcription.engine")), "auto");
    // With no value default, the description itself is shown.
    EXPECT_EQ(SettingsSchema::describeDefault(entry("auto_record.apps")), "known call apps and browsers");

    EXPECT_FALSE(SettingsSchema::same("a", std::nullopt));
    EXPECT_TRUE(SettingsSchema::same("a", json("a")));
    EXPECT_FALSE(SettingsSchema::same(json::array({"a"}), json::array({"a", "b"})));
    EXPECT_TRUE(SettingsSchema::same(json::array({"a", "b"}), json::array({"a", "b"})));
    EXPECT_FALSE(SettingsSchema::same(1, json("1")));
    // Numbers are equal by value whatever their JSON type, integer, unsigned or floating, but a
    // string or a boolean never equals a number.
    EXPECT_TRUE(SettingsSchema::same(60, json(60.0)));
    EXPECT_TRUE(SettingsSchema::same(json(std::uint64_t{5}), json(5)));
    EXPECT_FALSE(SettingsSchema::same(true, json(1)));
}
