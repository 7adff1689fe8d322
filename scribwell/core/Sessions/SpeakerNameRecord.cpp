/*
 * Converts between "speakers.json" and a SpeakerNameRecord, answers questions about the entries,
 * and words an unnamed label in the interface language. decode takes a file whole or not at all:
 * the first required member that is missing, or member of the wrong type, discards everything.
 * Both read overloads hand their bytes to decode, and both write overloads store what encoded
 * produces.
 */
#include "scribwell/core/Sessions/SpeakerNameRecord.h"

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"

namespace scribwell {
using nlohmann::json;

namespace {
bool knownSource(const std::string& s) { return s == "account" || s == "config" || s == "model" || s == "manual"; }

// Optional text member: absent or null is absent, any other non-string fails.
bool optionalText(const json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    // out is left alone here, so an absent or null member keeps the caller's field empty and still
    // counts as success.
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}
}  // namespace

std::optional<SpeakerNameRecord> SpeakerNameRecord::decode(std::string_view bytes) {
    json root = platform::parseJson(bytes);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    SpeakerNameRecord record;
    auto created = root.find("created_at");
    if (created == root.end() || !created->is_string()) return std::nullopt;
    record.created_at = created->get<std::string>();
    if (!optionalText(root, "backend", record.backend) || !optionalText(root, "model", record.model))
        return std::nullopt;
    auto speakers = root.find("speakers");
    if (speakers == root.end() || !speakers->is_object()) return std::nullopt;
    for (auto it = speakers->begin(); it != speakers->end(); ++it) {
        const json& e = it.value();
        if (!e.is_object()) return std::nullopt;
        Entry entry;
        auto source = e.find("source");
        // The type is tested before get, which would throw on a value that is not a string.
        if (source == e.end() || !source->is_string() || !knownSource(source->get<std::string>())) return std::nullopt;
        entry.source = source->get<std::string>();
        if (!optionalText(e, "name", entry.name) || !optionalText(e, "confidence", entry.confidence) ||
            !optionalText(e, "quote", entry.quote))
            return std::nullopt;
        auto at = e.find("at_ms");
        if (at != e.end() && !at->is_null()) {
            // Parsed non-negative integers are held as unsigned, so 9223372036854775808 is an
            // integer yet too large for int64_t, and it fails the file. 1500 is accepted; 1500.0
            // is a floating-point number and fails as well.
            if (at->is_number_integer() && !(at->is_number_unsigned() && at->get<uint64_t>() > uint64_t(INT64_MAX)))
                entry.at_ms = at->get<int64_t>();
            else
                return std::nullopt;
        }
        // Object keys are unique once parsed, so emplace doesn't meet a label that is already
        // there.
        record.speakers.emplace(it.key(), std::move(entry));
    }
    return record;
}

std::optional<SpeakerNameRecord> SpeakerNameRecord::read(const std::filesystem::path& dir) {
    auto bytes = platform::readFileBeneath(dir, fileName);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

std::optional<SpeakerNameRecord> SpeakerNameRecord::read(const platform::OpenFolder& folder) {
    auto bytes = folder.read(fileName);
    if (!bytes) return std::nullopt;
    return decode(*bytes.bytes);
}

std::string SpeakerNameRecord::encoded() const {
    json root = json::object();
    root["created_at"] = created_at;
    if (backend) root["backend"] = *backend;
    if (model) root["model"] = *model;
    json list = json::object();
    for (const auto& [label, entry] : speakers) {
        json e = json::object();
        if (entry.name) e["name"] = *entry.name;
        // Written without a check: decode refuses the whole file if any entry's source is not one
        // of the four known words.
        e["source"] = entry.source;
        if (entry.confidence) e["confidence"] = *entry.confidence;
        if (entry.quote) e["quote"] = *entry.quote;
        if (entry.at_ms) e["at_ms"] = *entry.at_ms;
        list[label] = std::move(e);
    }
    root["speakers"] = std::move(list);
    return platform::jsonText(root);
}

void SpeakerNameRecord::write(const std::filesystem::path& dir) const {
    std::string text = encoded();
    platform::AtomicWriteOptions options;
    options.createParents = std::nullopt;
    platform::writeAtomicallyBeneath(dir, fileName, text, options);
}

void SpeakerNameRecord::write(const platform::OpenFolder& folder) const { folder.writeAtomically(fileName, encoded()); }

// Labels without a name stay in the map with an empty value. With A named "Ann" and B unnamed,
// this gives two entries while namedCount gives 1.
SpeakerNameMap SpeakerNameRecord::names() const {
    SpeakerNameMap out;
    for (const auto& [label, entry] : speakers) out.emplace(label, entry.name);
    return out;
}

int SpeakerNameRecord::namedCount() const {
    int n = 0;
    for (const auto& [label, entry] : speakers)
        if (entry.name) ++n;
    return n;
}

std::map<std::string, SpeakerNameRecord::Entry> SpeakerNameRecord::manual() const {
    std::map<std::string, Entry> out;
    // Entries are copied whole, so a label marked "manual" is kept even if it carries no name.
    for (const auto& [label, entry] : speakers)
        if (entry.source == "manual") out.emplace(label, entry);
    return out;
}

}  // namespace scribwell

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
std::string describedSpeakerLabel(const std::string& label) {
    // A label that is empty or all spaces has no first word and comes back as it is.
    size_t start = label.find_first_not_of(' ');
    if (start == std::string::npos) return label;
    size_t space = label.find(' ', start);
    // For "them 2", start is 0 and space is 4, so word is "them" and rest is "2". Without a space
    // the word runs to the end and rest stays empty.
    std::string word = label.substr(start, space == std::string::npos ? std::string::npos : space - start);
    std::string rest = space == std::string::npos ? std::string() : label.substr(space + 1);
    std::string replaced;
    // The match is exact: "Me" or "them2" reaches the last branch, which returns the label with
    // any leading spaces still there.
    if (word == "me")
        replaced = localised("me", "я");
    else if (word == "them")
        replaced = localised("them", "они");
    else
        return label;
    // Spaces before the first word are dropped, and "me " gives the bare translated word because
    // its rest is empty.
    return rest.empty() ? replaced : replaced + " " + rest;
}
}  // namespace scribwell
