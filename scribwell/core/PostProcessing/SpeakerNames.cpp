/*
 * Turns an entry's source into stored text and back, merges the speaker record of an earlier run
 * into a new one, and prepares a transcript for reading. The merge and the reading step both look
 * speakers up by the bare label, so labels must still be unreplaced when they arrive. Both work on
 * copies and leave their arguments untouched; no state is kept between calls.
 */
#include "scribwell/core/PostProcessing/SpeakerNames.h"

#include <chrono>
#include <ctime>

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

std::string SpeakerNames::rawValue(Source source) {
    switch (source) {
        case Source::account: return "account";
        case Source::config: return "config";
        case Source::model: return "model";
        case Source::manual: return "manual";
    }
    return "model";
}

std::optional<SpeakerNames::Source> SpeakerNames::sourceFromRaw(const std::string& raw) {
    // Compares through rawValue, so both directions share one spelling. A new source must be added
    // to this list too, or its text would read back as nullopt.
    for (Source s : {Source::account, Source::config, Source::model, Source::manual})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::string SpeakerNames::described(Source source) {
    switch (source) {
        case Source::account: return localised("account", "учётная запись");
        case Source::config: return localised("config", "настройки");
        case Source::model: return localised("model", "модель");
        case Source::manual: return localised("manual", "вручную");
    }
    return {};
}

SpeakerNames::Record SpeakerNames::merged(const Record& existing, const Record& fresh) {
    Record result = fresh;
    for (const auto& [label, entry] : existing.speakers) {
        if (entry.source == "manual") {
            result.speakers[label] = entry;
            continue;
        }
        if (!entry.name) continue;
        auto it = result.speakers.find(label);
        // Only a fresh entry with a name blocks the older one. If "them A" is unnamed in the fresh
        // record and "Anna" in the existing one, the whole older entry replaces it, quote and
        // confidence included.
        if (it != result.speakers.end() && it->second.name) continue;
        result.speakers[label] = entry;
    }
    return result;
}

std::string SpeakerNames::described(const std::string& label) { return describedSpeakerLabel(label); }

Transcript SpeakerNames::forReading(const Transcript& transcript, const std::optional<Record>& names) {
    Transcript copy = transcript;
    for (auto& s : copy.segments) {
        std::optional<std::string> name;
        // A label that is missing from the record and an entry without a name both leave `name`
        // empty, so both fall back to the display form.
        if (names)
            if (auto it = names->speakers.find(s.speaker); it != names->speakers.end()) name = it->second.name;
        // A name is read on its turn's one line, whatever the file holds.
        s.speaker = name ? Transcript::oneLine(*name) : described(s.speaker);
    }
    return copy;
}

std::string SpeakerNames::timestampNow() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // The text ends in a literal Z, so the broken-down time must be UTC, not local time.
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

}  // namespace scribwell
