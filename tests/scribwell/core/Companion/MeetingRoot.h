#pragma once
// Session folders made for tests and benchmarks of the meeting companion:
// one folder at a time with exactly the files a case needs, or a whole
// recordings root of generated meetings.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/Transcript.h"

namespace companiontest {

struct Meeting {
    std::string name;                      // the folder's name
    // "meta.json": an object gets the keys every record has where it lacks
    // them (testsupport::meetingRecord); other text is written as it is;
    // nothing: no file.
    std::optional<std::string> meta = "{}";
    std::optional<scribwell::Transcript> transcript;
    std::optional<std::string> speakers;   // "speakers.json"
    std::optional<std::string> summary;    // "summary.md"
    std::optional<std::string> notes;      // "notes.md"

    // Writes the folder under `root` and returns its path.
    std::filesystem::path write(const std::filesystem::path& root) const;
};

// A transcript of `turns` turns of about 10 seconds each, alternating "me" and "them".
scribwell::Transcript spokenTranscript(int turns, uint32_t seed = 1);

// The folder name of the i-th generated meeting (0 the oldest).
std::string generatedName(int i);

// A recordings root of `count` finished meetings named "2025-01-01_09-00-00"
// onwards (one a day), each with a record, a transcript of `turns` turns, a
// summary and, for every third, notes.
void generateRoot(const std::filesystem::path& root, int count, int turns);

}  // namespace companiontest
