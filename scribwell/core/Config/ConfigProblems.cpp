// Problems of a hand-edited "config.json", as texts for the user.
#include <algorithm>
#include <map>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/SettingsSchema.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextJoin.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace {

using Tag = SettingsSchema::Kind::Tag;

// The first `count` characters (code points) of a UTF-8 text.
std::string prefixChars(const std::string& s, size_t count) {
    // `i` counts bytes and `chars` code points, so 40 Cyrillic letters are kept whole as 80 bytes
    // instead of being cut after the 20th.
    size_t i = 0, chars = 0;
    while (i < s.size() && chars < count) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence: 0xD0 starts two bytes, 0xE2 three, 0xF0
        // four. A stray continuation byte counts as one character, so the loop also moves on over
        // malformed text.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        i += len;
        ++chars;
    }
    // A sequence broken off at the end of the text can carry `i` past the size, hence the clamp.
    return s.substr(0, std::min(i, s.size()));
}

// Whether v fits the kind; the expected text when it does not.
std::optional<std::string> misfit(const Config::Json& v, const SettingsSchema::Entry* entry) {
    // A setting without a schema entry is judged as text. The Russian words in this function are
    // in the accusative because `explanation` puts them after "ждёт там".
    if (!entry) return v.is_string() ? std::nullopt : std::optional<std::string>(localised("a string", "строку"));
    switch (entry->kind.tag) {
        case Tag::choice: {
            const auto& options = entry->kind.options;
            // The comparison is exact: where the schema offers "whisper", the value "Whisper" is a
            // misfit.
            if (v.is_string() && std::find(options.begin(), options.end(), v.get<std::string>()) != options.end())
                return std::nullopt;
            return localised("one of " + joined(options, ", "), "одно из: " + joined(options, ", "));
        }
        case Tag::number:
            // Numbers, toggles and lists go through the type tests the typed getters rely on, so a
            // toggle written as 1 is accepted here just as `flag` accepts it.
            if (Config::numberValue(v)) return std::nullopt;
            return std::string(localised("a number", "число"));
        case Tag::toggle:
            if (Config::flagValue(v)) return std::nullopt;
            return std::string(localised("true or false", "true или false"));
        case Tag::text:
        case Tag::multilineText:
            if (v.is_string()) return std::nullopt;
            return std::string(localised("a string", "строку"));
        case Tag::list:
            if (Config::listValue(v)) return std::nullopt;
            return std::string(localised("a list of strings", "список строк"));
    }
    return std::nullopt;
}

}  // namespace

std::string Config::describe(const Json& v) {
    // Text is quoted without JSON escapes and is not passed to `dump`, which throws on malformed
    // UTF-8. Whatever follows the 40th character is dropped without a mark.
    if (v.is_string()) return "\"" + prefixChars(v.get<std::string>(), 40) + "\"";
    try {
        // The value is printed inside a one-element array and the outer brackets are cut off
        // again: 42 becomes "[42]", then "42".
        std::string compact = Json::array({v}).dump();
        return prefixChars(compact.substr(1, compact.size() - 2), 40);
    } catch (const std::exception&) {
        // `dump` throws when a string nested in the value is not valid UTF-8; the JSON type name,
        // such as "array", then stands in for the contents.
        return v.type_name();
    }
}

// Checks each known key on its own and goes on after a misfit, so one pass reports every unusable
// value, in the order of `allKeys`. Members of the file that match no key are not looked at.
std::vector<Config::Problem> Config::unusableValues(const Json& object) {
    std::map<std::string, SettingsSchema::Entry> entries;
    for (auto& e : SettingsSchema::everyEntry()) entries.emplace(e.key(), std::move(e));  // the first one counts
    std::vector<Problem> problems;
    // Wrapped once, because `value` takes an `Object`: passing `object` itself in the loop would
    // copy the whole JSON for each key.
    const Object in = object;
    for (Key key : allKeys()) {
        auto v = value(key, in);
        if (!v) continue;
        // Blank text counts as not set, as it does in `text`, so "" is no problem even for a
        // number or a toggle.
        if (v->is_string() && isBlankText(v->get<std::string>())) continue;
        auto it = entries.find(rawValue(key));
        auto expected = misfit(*v, it == entries.end() ? nullptr : &it->second);
        if (!expected) continue;
        // A setting that holds an API key never shows what it holds beyond its kind.
        bool secret = key == Key::transcriptionAssemblyAIAPIKey || key == Key::transcriptionElevenLabsAPIKey;
        std::string found = secret && v->is_array() ? "[…]" : secret && v->is_object() ? "{…}" : describe(*v);
        problems.push_back(Problem::unusable(rawValue(key), found, *expected));
    }
    return problems;
}

std::vector<Config::Problem> Config::problems(const File& file) {
    switch (file.kind) {
        case File::Kind::parsed: return unusableValues(file.object);
        case File::Kind::unreadable: return {Problem::unreadable(file.reason)};
        case File::Kind::absent: return {};
    }
    return {};
}

// Names neither the key nor the reason; `explanation` carries those.
std::string Config::Problem::headline() const {
    if (kind == Kind::unreadable)
        return localised("config.json can't be read — transcription and summaries are waiting",
                         "config.json не читается — расшифровка и саммари ждут");
    return localised("config.json has a setting Vesk can't use — see Settings",
                     "в config.json есть настройка, которую Vesky не может использовать, — см. настройки");
}

std::string Config::Problem::explanation() const {
    if (kind == Kind::unreadable)
        return localised(
            "config.json can't be read (" + reason +
                "). Until it is fixed, Vesk keeps to the settings it last read from it — its defaults, with "
                "auto-record off, if it never could — and keeps recording, but holds transcription and summaries, "
                "sends no usage statistics, and saves no changed settings.",
            "config.json не читается (" + reason +
                "). Пока файл не исправлен, Vesky использует настройки, прочитанные из него в последний раз (а если "
                "не смогла прочитать ни разу — настройки по умолчанию с выключенной автозаписью), и продолжает "
                "записывать, но расшифровка и саммари ждут, статистика не отправляется, а изменённые настройки не "
                "сохраняются.");
    // `expected` was put into the interface language by `misfit` when the problem was made, while
    // the sentence around it is chosen at this call.
    return localised(key + " in config.json is " + found + ", which Vesk can't use: it expects " + expected +
                         ", so the default applies.",
                     key + " в config.json — " + found + ", а Vesky ждёт там " + expected +
                         ", поэтому действует значение по умолчанию.");
}

// The base class is initialised before `reason_`, so the message has copied `reason` by the time
// it is moved from. The message is in English whatever the interface language.
Config::Unreadable::Unreadable(std::string reason)
    : std::runtime_error("config.json can't be read (" + reason +
                         ") — transcription and summaries wait until it can"),
      reason_(std::move(reason)) {}

}  // namespace scribwell
