/*
 * Writes meeting folders to disk for tests, with contents that depend only on the arguments.
 * generateRoot fills one Meeting per index, takes its transcript from spokenTranscript, and lets
 * Meeting::write put each part that is set into a file of its own under the root. Nothing is
 * shared between calls, so the same count and turns give the same files.
 */
#include "tests/scribwell/Companion/MeetingRoot.h"

#include <cstdio>
#include <random>

#include "platform/fs/AtomicFile.h"

namespace companiontest {
namespace fs = std::filesystem;

// A part that is not set is skipped, not deleted: writing over an existing folder leaves an
// earlier file of that part in place. Missing parent folders are created too.
fs::path Meeting::write(const fs::path& root) const {
    const fs::path dir = root / name;
    fs::create_directories(dir);
    if (meta) platform::writeFileAtomically(dir / "meta.json", *meta);
    if (transcript) platform::writeFileAtomically(dir / "transcript.json", transcript->encoded());
    if (speakers) platform::writeFileAtomically(dir / "speakers.json", *speakers);
    if (summary) platform::writeFileAtomically(dir / "summary.md", *summary);
    if (notes) platform::writeFileAtomically(dir / "notes.md", *notes);
    return dir;
}

// The same turns and seed repeat the same transcript everywhere: the standard fixes the sequence
// of mt19937, and picks use %, not a distribution, whose results may differ between libraries.
scribwell::Transcript spokenTranscript(int turns, uint32_t seed) {
    static const char* const words[] = {
        "we",     "should", "ship",    "the",     "release", "next",   "week",     "after",  "review",
        "budget", "numbers", "look",   "fine",    "but",     "design", "needs",    "another", "pass",
        "Anna",   "will",   "send",    "notes",   "customer", "asked",  "about",    "pricing", "timeline",
        "risk",   "is",     "low",     "plan",    "sprint",  "meeting", "tomorrow", "agenda", "items"};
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
        // Turns last 6000 to 13999 and are followed by a gap of 400, so they never overlap: a
        // first turn of 6000 puts the second at 6400.
        int64_t duration = 6000 + int64_t(random() % 8000);
        t.segments.push_back({i % 2 ? "them" : "me", at, at + duration, text});
        at += duration + 400;
    }
    return t;
}

void generateRoot(const fs::path& root, int count, int turns) {
    fs::create_directories(root);
    for (int i = 0; i < count; ++i) {
        char name[64], started[64];
        // Days stop at 28 so that every month has them. Index 27 gives 2025-01-28, 28 gives
        // 2025-02-01 and 336 gives 2026-01-01, so no two indexes share a date or a folder.
        int day = i % 28 + 1, month = (i / 28) % 12 + 1, year = 2025 + i / (28 * 12);
        std::snprintf(name, sizeof name, "%04d-%02d-%02d_09-%02d-00", year, month, day, i % 60);
        std::snprintf(started, sizeof started, "%04d-%02d-%02dT09:%02d:00Z", year, month, day, i % 60);
        Meeting m;
        m.name = name;
        m.meta = std::string(R"({"title": "Weekly sync )") + std::to_string(i) + R"(", "started": ")" + started +
                 R"(", "duration_seconds": 3600, "calendar": {"attendees": ["anna@example.com", "Boris Ivanov"]}})";
        m.transcript = spokenTranscript(turns, uint32_t(i + 1));
        m.speakers = R"({"created_at": "2025-01-01T10:00:00Z", "speakers": {"them": {"name": "Anna", "source": "model"}}})";
        m.summary = "## Summary\nWe looked at the release and the budget of project " + std::to_string(i) +
                    ".\n\n## Decisions\n- Ship after the review.\n";
        // Meetings 0, 3, 6 and so on get notes; the others have no notes.md, so both kinds occur
        // from a count of two.
        if (i % 3 == 0) m.notes = "Ask about the pricing of item " + std::to_string(i) + ".\n";
        m.write(root);
    }
}

}  // namespace companiontest
