/*
 * Converts a transcript between its JSON form and a Transcript, and makes a readable Markdown
 * copy. decode throws DecodeError at the first mismatch, which both read overloads turn into an
 * empty result. write encodes the JSON, looks up the speaker names, then stores the Markdown and
 * last the JSON. writeMarkdown picks a title and passes it with the names to rendered, which gets
 * its paragraphs from turns.
 */
#include "scribwell/core/Sessions/Transcript.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/JsonText.h"
#include "platform/text/PrintableText.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/TextTools.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// The result refers into object, so object must outlive it.
const json& member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw Transcript::DecodeError(std::string("missing \"") + key + "\"");
    return *it;
}

std::string textMember(const json& object, const char* key) {
    const json& v = member(object, key);
    if (!v.is_string()) throw Transcript::DecodeError(std::string("\"") + key + "\" is not a string");
    return v.get<std::string>();
}

int64_t integerMember(const json& object, const char* key) {
    const json& v = member(object, key);
    if (v.is_number_integer()) {
        // Parsed non-negative integers are held as unsigned; one above INT64_MAX would pass the
        // integer test but change its value in the conversion below.
        if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))
            throw Transcript::DecodeError(std::string("\"") + key + "\" is out of range");
        return v.get<int64_t>();
    }
    throw Transcript::DecodeError(std::string("\"") + key + "\" is not an integer");
}

// Empty for an unknown label and for one listed without a name alike, so callers treat both the
// same way.
std::optional<std::string> nameFor(const std::optional<SpeakerNameMap>& names, const std::string& label) {
    if (!names) return std::nullopt;
    auto it = names->find(label);
    if (it == names->end()) return std::nullopt;
    return it->second;
}

// A name as turns and named copies show it: on one line, whatever
// "speakers.json" holds.
std::string displayName(const std::optional<SpeakerNameMap>& names, const std::string& label) {
    auto name = nameFor(names, label);
    return name ? Transcript::oneLine(*name) : label;
}

bool joinsWithoutSpace(const std::string& text) {
    static const char* const marks[] = {",", ".", "!", "?", ";", ":", "…", ")", "]", "}", "»"};
    // rfind limited to position 0 is a prefix test, and it compares whole byte sequences, so
    // multi-byte marks such as "…" work too.
    for (const char* mark : marks)
        if (text.rfind(mark, 0) == 0) return true;
    return false;
}

platform::AtomicWriteOptions transcriptWriteOptions() {
    platform::AtomicWriteOptions options;
    options.createParents = std::nullopt;
    return options;
}
}  // namespace

Transcript Transcript::decode(std::string_view bytes) {
    json root = platform::parseJson(bytes);
    // A discarded value doesn't say why parsing failed, so the bytes are looked at again to tell
    // deep nesting from text that is not JSON.
    if (root.is_discarded())
        throw DecodeError(platform::nestedDeeperThan(bytes) ? "nested too deeply" : "not JSON");
    if (!root.is_object()) throw DecodeError("not a JSON object");
    Transcript t;
    t.created_at = textMember(root, "created_at");
    t.engine = textMember(root, "engine");
    t.model = textMember(root, "model");
    const json& list = member(root, "segments");
    if (!list.is_array()) throw DecodeError("\"segments\" is not an array");
    t.segments.reserve(list.size());
    for (const json& s : list) {
        if (!s.is_object()) throw DecodeError("a segment is not an object");
        Segment segment;
        segment.end_ms = integerMember(s, "end_ms");
        segment.speaker = textMember(s, "speaker");
        segment.start_ms = integerMember(s, "start_ms");
        segment.text = textMember(s, "text");
        t.segments.push_back(std::move(segment));
    }
    return t;
}

std::optional<Transcript> Transcript::read(const fs::path& dir) {
    auto bytes = platform::readFileBeneath(dir, jsonFileName);
    if (!bytes) return std::nullopt;
    try {
        return decode(*bytes);
    } catch (const DecodeError&) {
        // To the caller a malformed file looks the same as a missing one.
        return std::nullopt;
    }
}

std::optional<Transcript> Transcript::read(const platform::OpenFolder& folder) {
    auto bytes = folder.read(jsonFileName);
    if (!bytes) return std::nullopt;
    try {
        return decode(*bytes.bytes);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

std::string Transcript::encoded() const {
    json root = json::object();
    root["created_at"] = created_at;
    root["engine"] = engine;
    root["model"] = model;
    json list = json::array();
    for (const auto& s : segments)
        list.push_back(json{{"end_ms", s.end_ms}, {"speaker", s.speaker}, {"start_ms", s.start_ms}, {"text", s.text}});
    root["segments"] = std::move(list);
    try {
        // Strict: text that is not UTF-8 fails instead of being altered.
        return root.dump(2, ' ', false, json::error_handler_t::strict) + "\n";
    } catch (const json::exception& e) {
        // Callers see one exception type for this failure instead of the JSON library's own.
        throw EncodeError(std::string("can't encode the transcript: ") + e.what());
    }
}

void Transcript::write(const fs::path& dir) const {
    // Encoded before any file is touched: text that can't be encoded throws while both files are
    // still as they were.
    std::string json = encoded();
    std::optional<SpeakerNameMap> names;
    if (auto record = SpeakerNameRecord::read(dir)) names = record->names();
    writeMarkdown(dir, names);
    // Comes last, so if the Markdown can't be written the earlier JSON stays in place.
    platform::writeAtomicallyBeneath(dir, jsonFileName, json, transcriptWriteOptions());
}

void Transcript::write(const platform::OpenFolder& folder) const {
    // Keeps the order of the overload by path: encode, Markdown, JSON.
    std::string text = encoded();
    std::optional<SpeakerNameMap> names;
    if (auto record = SpeakerNameRecord::read(folder)) names = record->names();
    writeMarkdown(folder, names);
    folder.writeAtomically(jsonFileName, text, transcriptWriteOptions());
}

void Transcript::writeMarkdown(const platform::OpenFolder& folder, const std::optional<SpeakerNameMap>& names) const {
    // Stands as the title unless the record holds a string under "transcript_session_name"; a
    // stored value of another type is ignored.
    std::string title = fs::path(SessionLock::key(folder.path())).filename().string();
    if (auto record = SessionState::record(folder)) {
        auto stored = record->find("transcript_session_name");
        if (stored != record->end() && stored->is_string()) title = stored->get<std::string>();
    }
    folder.writeAtomically(markdownFileName, rendered(title, names), transcriptWriteOptions());
}

void Transcript::writeMarkdown(const fs::path& dir, const std::optional<SpeakerNameMap>& names) const {
    std::string title;
    auto stored = SessionState::value(dir, "transcript_session_name");
    if (stored && stored->is_string())
        title = stored->get<std::string>();
    else
        title = fs::path(SessionLock::key(dir)).filename().string();
    platform::writeAtomicallyBeneath(dir, markdownFileName, rendered(title, names), transcriptWriteOptions());
}

std::string Transcript::rendered(const std::string& title, const std::optional<SpeakerNameMap>& names) const {
    std::vector<std::string> lines;
    // Names, labels and the title stay on their lines: the text of a name
    // or of a label that has none can't start a heading or a list of its own.
    lines.push_back("# " + oneLine(title));
    lines.push_back("");
    lines.push_back("engine: " + engine + " (" + model + ")");
    if (names) {
        std::vector<std::pair<std::string, std::string>> items;  // normalised, shown
        for (const auto& [label, name] : *names)
            if (name) {
                std::string item = oneLine(label) + " \u2192 " + oneLine(*name);
                // Sorting by the composed form puts equal-looking labels in the same place however
                // their accents are encoded, while the shown text keeps its own bytes.
                items.emplace_back(text::normalised(item), item);
            }
        // With names given but no label named, the whole line is left out.
        if (!items.empty()) {
            std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            std::string line = "speakers: ";
            // Gives, for example, "speakers: A → Ann, B → Ben".
            for (size_t i = 0; i < items.size(); ++i) line += (i ? ", " : "") + items[i].second;
            lines.push_back(line);
        }
    }
    lines.push_back("");
    for (const auto& turn : turns(names)) {
        lines.push_back("**[" + clock(turn.start_ms) + "] " + oneLine(turn.speaker) + ":** " + oneLine(turn.text));
        lines.push_back("");
    }
    std::string out;
    // Newlines go between the lines only; as the last entry is an empty line, the text ends in
    // exactly one newline.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::vector<Transcript::Paragraph> Transcript::turns(const std::optional<SpeakerNameMap>& names) const {
    std::vector<Paragraph> out;
    // For any other engine the segments stay one to one, with their text untrimmed and empty ones
    // included. Only the two named here have segments joined into turns.
    if (engine != "assemblyai" && engine != "elevenlabs") {
        out.reserve(segments.size());
        for (const auto& s : segments) out.push_back({displayName(names, s.speaker), s.start_ms, s.end_ms, s.text});
        return out;
    }
    // Maps a shown name to the index of its latest turn in out. Two labels with the same name
    // therefore share turns. An index stays valid when out grows, where a pointer or reference
    // might not.
    std::map<std::string, size_t> latest;
    for (const auto& s : segments) {
        std::string text = text::trimmed(s.text);
        if (text.empty()) continue;
        std::string speaker = displayName(names, s.speaker);
        auto it = latest.find(speaker);
        // A pause of up to 1500 ms continues the speaker's latest turn, even when someone else's
        // turn was added in between. If that turn ends at 4000, a segment starting at 5500 joins
        // it and one starting at 5501 opens a new turn. An overlapping segment has a negative gap
        // and joins too.
        if (it != latest.end() && s.start_ms - out[it->second].end_ms <= 1500) {
            Paragraph& turn = out[it->second];
            // "Hello" followed by "there" gives "Hello there", while a following ", yes" gives
            // "Hello, yes".
            turn.text += (joinsWithoutSpace(text) ? "" : " ") + text;
            // A segment that lies inside the turn must not pull its end back: 9000 stays 9000 when
            // the segment ends at 7000.
            turn.end_ms = std::max(turn.end_ms, s.end_ms);
        } else {
            // The text is moved but the speaker copied, because the name is still needed as the
            // map key on the next line.
            out.push_back({speaker, s.start_ms, s.end_ms, std::move(text)});
            latest[speaker] = out.size() - 1;
        }
    }
    return out;
}

Transcript Transcript::named(const std::optional<SpeakerNameMap>& names) const {
    // Works on a copy and only swaps labels for names: unlike turns, it neither joins segments nor
    // drops empty ones, and a label without a name stays as stored.
    Transcript copy = *this;
    for (auto& s : copy.segments)
        if (auto name = nameFor(names, s.speaker)) s.speaker = oneLine(*name);
    return copy;
}

std::string Transcript::oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Goes byte by byte. The tests for multi-byte breaks check the remaining length first, so a
    // sequence cut off by the end of the text is copied instead of being read past.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Steps over the line feed of a CR LF pair while c still holds the carriage return, so
        // "a\r\nb" gives "a b" with a single space.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E)) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            out += ' ';  // next line, U+0085
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += ' ';  // line and paragraph separators, U+2028 and U+2029
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    // What is left of the controls (an escape sequence, a tab, a backspace)
    // and the characters that reorder or hide text have no place in a line.
    out = platform::PrintableText::of(out);
    // Runs on the result of PrintableText::of, so any tab still in it becomes a space.
    std::replace(out.begin(), out.end(), '\t', ' ');
    return out;
}

std::string Transcript::listed(std::string_view text) { return platform::PrintableText::name(oneLine(text)); }

std::string Transcript::clock(int64_t t) {
    // Whole seconds, with the remainder dropped: 65999 gives s = 65, m = 1 and r = 5, shown as
    // "1:05".
    int64_t s = t / 1000;
    int64_t m = (s % 3600) / 60;
    int64_t r = s % 60;
    char buffer[64];
    // Hours appear from 3600000 on: 3599999 gives "59:59", 3600000 gives "1:00:00" and 3725000
    // gives "1:02:05". Minutes are padded to two digits only when hours are shown.
    if (t < 3600000)
        std::snprintf(buffer, sizeof buffer, "%d:%02d", int(m), int(r));
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02d:%02d", (long long)(t / 3600000), int(m), int(r));
    return buffer;
}

}  // namespace scribwell
