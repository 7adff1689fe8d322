#pragma once
// The one description of every user setting "config.json" can hold: its
// key, how it is edited, its default, whether a change waits for the next
// start, whether the setup wizard asks it, and a label and help text in the
// interface language of the calling task. Also the value defaults the typed
// getters fall back to, and the pure functions the settings window uses to
// turn one input into a change of the file.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace scribwell {

class SettingsSchema {
public:
    struct Kind {
        enum class Tag { choice, number, toggle, text, multilineText, list };
        Tag tag = Tag::text;
        std::vector<std::string> options;  // choice: the values stored, shown as they are
        std::string unit;                  // number: shown after the field

        static Kind choice(std::vector<std::string> options) { return {Tag::choice, std::move(options), {}}; }
        static Kind number(std::string unit) { return {Tag::number, {}, std::move(unit)}; }
        static Kind toggle() { return {Tag::toggle, {}, {}}; }
        static Kind text() { return {Tag::text, {}, {}}; }
        static Kind multilineText() { return {Tag::multilineText, {}, {}}; }
        static Kind list() { return {Tag::list, {}, {}}; }
        bool operator==(const Kind&) const = default;
    };

    struct Entry {
        std::vector<std::string> path;
        std::string label;
        std::string help;
        Kind kind;
        // A bool, an integer or a string; for an entry without a value
        // default, a string describing the default in words (shown, never stored).
        nlohmann::json defaultValue;
        bool hasValueDefault = true;
        bool needsRestart = false;
        bool askedInSetup = false;

        // `path` joined with ".".
        std::string key() const;
    };

    struct Section {
        std::string title;
        std::vector<Entry> entries;
    };

    // The nine sections with their 73 entries, built anew on every call with
    // the texts of the interface language in force.
    static std::vector<Section> sections();
    // Every entry of `sections()`, in order.
    static std::vector<Entry> everyEntry();
    // The dotted keys of every entry, then the two inline API-key keys, then
    // "compress_tracks" and "keep_uncompressed".
    static std::vector<std::string> knownKeys();
    // The sections with only the entries the setup wizard does not ask;
    // empty sections dropped.
    static std::vector<Section> advancedSections();
    // The built-in summary instructions, the default of "summary.template".
    static const std::string& builtInSummaryTemplate();
    // "“<label>” applies the next time Vesk starts."
    static std::string restartNote(const Entry& entry);
    // "Not read by this version: a, b"
    static std::string strayKeysNote(const std::vector<std::string>& keys);

    // ----- Value defaults -------------------------------------------------
    struct ValueDefault {
        enum class Case { flag, number, string };
        Case kind = Case::flag;
        bool flag = false;
        double number = 0;
        std::string string;

        static ValueDefault ofFlag(bool v) { return {Case::flag, v, 0, {}}; }
        static ValueDefault ofNumber(double v) { return {Case::number, false, v, {}}; }
        static ValueDefault ofString(std::string v) { return {Case::string, false, 0, std::move(v)}; }
        bool operator==(const ValueDefault& other) const;
    };
    // Dotted key to value default, for the 51 entries that have one. Built
    // once per process; read-only afterwards.
    static const std::map<std::string, ValueDefault>& valueDefaults();
    static std::optional<ValueDefault> valueDefault(const std::string& key);

    // ----- Input resolution ---------------------------------------------------
    struct Input {
        enum class Case { toggle, choice, text };
        Case kind = Case::text;
        bool on = false;    // toggle
        std::string value;  // choice title, or the whole text of a field

        static Input toggle(bool on) { return {Case::toggle, on, {}}; }
        static Input choice(std::string title) { return {Case::choice, false, std::move(title)}; }
        static Input text(std::string contents) { return {Case::text, false, std::move(contents)}; }
    };
    struct Resolution {
        enum class Case { set, clear, invalid };
        Case kind = Case::invalid;
        nlohmann::json value;  // set: a bool, a 64-bit integer, a string or a list of strings

        static Resolution set(nlohmann::json v) { return {Case::set, std::move(v)}; }
        static Resolution clear() { return {Case::clear, nullptr}; }
        static Resolution invalid() { return {Case::invalid, nullptr}; }
        bool operator==(const Resolution&) const = default;
    };
    static Resolution resolve(const Input& input, const Entry& entry);
    // Keys of the object no setting knows, dotted, sorted.
    static std::vector<std::string> strayKeys(const nlohmann::json& object);
    static std::string describeDefault(const Entry& entry);
    static bool same(const nlohmann::json& newValue, const std::optional<nlohmann::json>& stored);
};

}  // namespace scribwell
