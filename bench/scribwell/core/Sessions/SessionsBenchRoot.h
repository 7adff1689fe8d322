/*
 * Builds a throwaway home on disk in the constructor and deletes it in the destructor, so the
 * object must outlive any scan of its paths. One transcript is composed up front and written into
 * each session folder, which differ only in name.
 */
#pragma once
// A home with a recordings root of `count` realistic session folders (a
// record, a 40-segment transcript with two speakers, speaker names and a
// track), for the benchmarks of the inventory and of the `sessions` command.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

class SessionsBenchRoot {
public:
    explicit SessionsBenchRoot(int count) {
        // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to
        // a literal.
        char pattern[] = "/tmp/scribwell-bench-XXXXXX";
        home_ = ::mkdtemp(pattern);
        root_ = home_ / "Recordings";
        std::filesystem::create_directories(home_ / ".config" / "vesk-scribwell");
        std::ofstream(home_ / ".config" / "vesk-scribwell" / "config.json") << R"({"summary": {"backend": "auto"}})";
        std::string transcript =
            R"({"created_at":"2025-03-04T09:15:00.000Z","engine":"parakeet","model":"","segments":[)";
        // Segments start 4 s apart and last 3.5 s: s = 1 is "them A" from 4000 to 7500 ms.
        for (int s = 0; s < 40; ++s)
            transcript += std::string(s ? "," : "") + R"({"end_ms":)" + std::to_string(s * 4000 + 3500) +
                          R"(,"speaker":")" + (s % 2 ? "them A" : "me") + R"(","start_ms":)" + std::to_string(s * 4000) +
                          R"(,"text":"a sentence of an ordinary length spoken in the meeting"})";
        transcript += "]}";
        for (int i = 0; i < count; ++i) {
            char name[64];
            // The trailing index keeps names unique when the date fields wrap: i = 2400 gives
            // "2025.01.21-0000 Meeting 2400".
            std::snprintf(name, sizeof name, "2025.%02d.%02d-%04d Meeting %d", 1 + i % 12, 1 + i % 28, i % 2400, i);
            std::filesystem::path dir = root_ / name;
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "meta.json") << R"({"title":"Meeting","started":"2025-03-04T09:15:00Z","duration_seconds":1800,"trigger":"manual","files":{"mic":"mic.m4a"}})";
            std::ofstream(dir / "transcript.json") << transcript;
            std::ofstream(dir / "speakers.json") << R"({"created_at":"c","speakers":{"me":{"name":"Ann","source":"config"}}})";
            std::ofstream(dir / "mic.m4a") << "audio";
        }
        // Folders the inventory must pass over.
        std::filesystem::create_directories(root_ / ".import-staging");
        // Not part of `count`: the benchmarks compare the result size with `count` exactly, so
        // listing this one would fail them.
        std::filesystem::create_directories(root_ / "2026.01.01-0000 recording");
    }
    ~SessionsBenchRoot() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // A copy would remove the same tree a second time, under the surviving object.
    SessionsBenchRoot(const SessionsBenchRoot&) = delete;
    SessionsBenchRoot& operator=(const SessionsBenchRoot&) = delete;

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path home_, root_;
};
