#pragma once
// The session's "speakers.json" as the transcript files and the inventory
// need it: which label carries which name, and where each entry came from.
// Decoding is strict (a file that does not match counts as no names at all);
// writing gives the pretty-printed, sorted form and leaves absent fields out.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

// Speaker label to the person's name (absent: asked about, not named).
using SpeakerNameMap = std::map<std::string, std::optional<std::string>>;

struct SpeakerNameRecord {
    struct Entry {
        std::optional<std::string> name;
        std::string source;  // "account", "config", "model" or "manual"
        std::optional<std::string> confidence;
        std::optional<std::string> quote;
        std::optional<int64_t> at_ms;
        bool operator==(const Entry&) const = default;
    };

    std::string created_at;
    std::optional<std::string> backend;
    std::optional<std::string> model;
    std::map<std::string, Entry> speakers;

    static constexpr const char* fileName = "speakers.json";

    // Nothing when the bytes don't decode.
    static std::optional<SpeakerNameRecord> decode(std::string_view bytes);
    // Nothing when the folder's file is missing, unreadable or doesn't decode.
    static std::optional<SpeakerNameRecord> read(const std::filesystem::path& dir);
    // The same from a meeting's folder already open.
    static std::optional<SpeakerNameRecord> read(const platform::OpenFolder& folder);

    std::string encoded() const;
    // Atomic replace of the folder's "speakers.json"; throws platform::FileError.
    void write(const std::filesystem::path& dir) const;
    // The same in a meeting's folder already open and judged, wherever it
    // has gone meanwhile.
    void write(const platform::OpenFolder& folder) const;

    SpeakerNameMap names() const;
    int namedCount() const;
    // The entries the user set by hand.
    std::map<std::string, Entry> manual() const;
};

}  // namespace scribwell

namespace scribwell {
// How a label without a name is shown: a first word "me" or "them" in the
// interface language, the rest of the label unchanged.
std::string describedSpeakerLabel(const std::string& label);
}  // namespace scribwell
