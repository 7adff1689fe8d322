// scribwell-archive: encodes a meeting's two tracks into its stereo archive
// (microphone left, system right). The running copy asks it in a process of
// its own, so the audio codecs and their buffers are gone once the archive
// is written.
//
//   scribwell-archive <archive> <mic track> <mic offset ms> <system track> <system offset ms> [<parent pid>]
//
// An empty track name stands for no track. Exit status 0: written, standard
// output holds the sizes before and after ("12.0 MB → 1.1 MB"). 1: not
// written, the tracks can't be archived as they are; 3: not written for
// another reason (the disk, the encoder, memory), which another try may get
// past. For both, standard output holds the reason in one line. 2: wrong
// arguments.
//
// With the parent's process id it ends with the program that started it,
// whichever of that program's threads did: a running copy that is killed
// leaves no archive being written behind it (the next start makes the
// archive again).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "platform/process/ParentWatch.h"
#include "scribwell/core/Audio/TrackCompressor.h"

namespace {

std::optional<long long> number(const char* text) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    using scribwell::TrackCompressor;
    const bool arguments = argc == 6 || argc == 7;
    const auto micOffset = arguments ? number(argv[3]) : std::nullopt;
    const auto systemOffset = arguments ? number(argv[5]) : std::nullopt;
    const auto parent = argc == 7 ? number(argv[6]) : std::optional<long long>(0);
    if (!micOffset || !systemOffset || !parent || *parent < 0) {
        std::fprintf(stderr,
                     "usage: scribwell-archive <archive> <mic track> <mic offset ms> <system track> <system offset ms> "
                     "[<parent pid>]\n");
        return 2;
    }
    std::optional<platform::ParentWatch> watch;
    if (*parent > 0 && !watch.emplace(static_cast<int>(*parent)).watching()) {
        std::printf("the program that asked for the archive has ended\n");
        return 3;
    }
    auto track = [](const char* path, long long offset) -> std::optional<TrackCompressor::StereoTrack> {
        if (*path == '\0') return std::nullopt;
        return TrackCompressor::StereoTrack{path, offset};
    };
    try {
        const std::string summary =
            TrackCompressor::encodeStereo(track(argv[2], *micOffset), track(argv[4], *systemOffset), argv[1]);
        std::printf("%s\n", summary.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::string reason = e.what();
        for (char& c : reason)
            if (c == '\n' || c == '\r') c = ' ';
        std::printf("%s\n", reason.c_str());
        return TrackCompressor::inputIsBroken(e) ? 1 : 3;
    }
}
