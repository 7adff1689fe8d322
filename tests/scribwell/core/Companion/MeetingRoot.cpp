/*
 * Turns Meeting values into session folders on disk and generates whole roots of them. For each
 * index generateRoot fills a Meeting with a name, a record, a transcript and texts, and
 * Meeting::write then stores the parts that are set, through put, which throws when its stream
 * reports a failure. Dates, texts and the transcript's seed all derive from the index, not from
 * the clock, so the same count and turns produce the same meetings on each run.
 */
#include "tests/scribwell/core/Companion/MeetingRoot.h"

#include "tests/support/MeetingRecord.h"

#include <cstdio>
#include <random>

#include <fstream>
#include <stdexcept>

namespace companiontest {
namespace fs = std::filesystem;

namespace {
// Plain writes: test folders need no durability, and thousands of them are made.
void put(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("can't write " + file.string());
}
}  // namespace

fs::path Meeting::write(const fs::path& root) const {
    const fs::path dir = root / name;
    // An existing folder is accepted. Writing the same name again replaces the files whose parts
    // are set and leaves the others as they were.
    fs::create_directories(dir);
    if (meta) put(dir / "meta.json", testsupport::meetingRecordText(*meta));
    if (transcript) put(dir / "transcript.json", transcript->encoded());
    if (speakers) put(dir / "speakers.json", *speakers);
    if (summary) put(dir / "summary.md", *summary);
    if (notes) put(dir / "notes.md", *notes);
    return dir;
}

scribwell::Transcript spokenTranscript(int turns, uint32_t seed) {
    static const char* const words[] = {
        "we",     "should", "ship",    "the",     "release", "next",   "week",     "after",  "review",
        "budget", "numbers", "look",   "fine",    "but",     "design", "needs",    "another", "pass",
        "Anna",   "will",   "send",    "notes",   "customer", "asked",  "about",    "pricing", "timeline",
        "risk",   "is",     "low",     "plan",    "sprint",  "meeting", "tomorrow", "agenda", "items"};
    // The standard fixes this generator's output for a given seed. Taking remainders keeps the
    // text the same with every library, which the standard distributions don't promise.
    std::mt19937 random(seed);
    scribwell::Transcript t;
    t.engine = "whisper";
    t.model = "large-v3";
    t.created_at = "2025-01-01T10:00:00Z";
    int64_t at = 0;
    for (int i = 0; i < turns; ++i) {
        std::string text;
        int length = 12 + int(random() % 16);
        for (int w = 0; w < length; ++w) {
            if (w) text += ' ';
            text += words[random() % (sizeof words / sizeof *words)];
        }
        text += '.';
        // A turn lasts 6000 to 13999 milliseconds and the next starts 400 after its end, so
        // segments are in order and don't overlap.
        int64_t duration = 6000 + int64_t(random() % 8000);
        t.segments.push_back({i % 2 ? "them" : "me", at, at + duration, text});
        at += duration + 400;
    }
    return t;
}

std::string generatedName(int i) {
    char name[64];
    // Days stop at 28 so that every month has them. Index 28 is 2025-02-01, and index 336, which
    // is 12 times 28, is 2026-01-01.
    int day = i % 28 + 1, month = (i / 28) % 12 + 1, year = 2025 + i / (28 * 12);
    std::snprintf(name, sizeof name, "%04d-%02d-%02d_09-%02d-00", year, month, day, i % 60);
    return name;
}

void generateRoot(const fs::path& root, int count, int turns) {
    fs::create_directories(root);
    for (int i = 0; i < count; ++i) {
        char started[64];
        // The same arithmetic as in generatedName: change both together, or a record's start no
        // longer agrees with its folder's name.
        int day = i % 28 + 1, month = (i / 28) % 12 + 1, year = 2025 + i / (28 * 12);
        std::snprintf(started, sizeof started, "%04d-%02d-%02dT09:%02d:00Z", year, month, day, i % 60);
        Meeting m;
        m.name = generatedName(i);
        m.meta = std::string(R"({"title": "Weekly sync )") + std::to_string(i) + R"(", "started": ")" + started +
                 R"(", "duration_seconds": 3600, "files": {"mic": "mic.caf", "system": "system.caf"}, )" +
                 R"("calendar": {"attendees": ["anna@example.com", "Boris Ivanov"]}})";
        m.transcript = spokenTranscript(turns, uint32_t(i + 1));
        m.speakers = R"({"created_at": "2025-01-01T10:00:00Z", "speakers": {"them": {"name": "Anna", "source": "model"}}})";
        m.summary = "## Summary\nWe looked at the release and the budget of project " + std::to_string(i) +
                    ".\n\n## Decisions\n- Ship after the review.\n";
        if (i % 3 == 0) m.notes = "Ask about the pricing of item " + std::to_string(i) + ".\n";
        m.write(root);
    }
}

}  // namespace companiontest
