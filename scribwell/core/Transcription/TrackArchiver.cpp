#include "scribwell/core/Transcription/TrackArchiver.h"

#include <stdexcept>
#include <system_error>

#include "platform/loader/BundledLibrary.h"
#include "platform/net/HttpClient.h"
#include "platform/process/ProcessFacts.h"
#include "scribwell/core/LLM/Subprocess.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace fs = std::filesystem;

std::optional<fs::path> TrackArchiver::helper() { return platform::BundledLibrary::program("scribwell-archive"); }

std::string TrackArchiver::encode(const std::optional<TrackCompressor::StereoTrack>& mic,
                                  const std::optional<TrackCompressor::StereoTrack>& system, const fs::path& to) {
    const auto program = helper();
    if (!program) return TrackCompressor::encodeStereo(mic, system, to);
    auto path = [](const std::optional<TrackCompressor::StereoTrack>& t) { return t ? t->url.string() : std::string(); };
    auto offset = [](const std::optional<TrackCompressor::StereoTrack>& t) { return std::to_string(t ? t->offsetMs : 0); };
    long long bytes = 0;
    for (const auto* t : {&mic, &system})
        if (*t) bytes += TrackCompressor::size((*t)->url);
    const double limit = timeLimit(bytes);

    Subprocess::Output output;
    try {
        // The helper ends with this process (never with the thread that
        // starts it): killed, it leaves no archive being written behind it.
        output = Subprocess::run(program->string(),
                                 {to.string(), path(mic), offset(mic), path(system), offset(system),
                                  std::to_string(platform::currentProcessId())},
                                 "", limit);
    } catch (const std::system_error&) {
        // Not started (no process or scratch file to be had): written here
        // instead, at the cost of keeping the codecs loaded.
        return TrackCompressor::encodeStereo(mic, system, to);
    } catch (const platform::NetError&) {
        throw std::runtime_error("the archive wasn't written within " + std::to_string(static_cast<long long>(limit)) +
                                 " s");
    }
    const std::string line = trimmedText(output.stdoutData);
    if (output.status == 0 && !line.empty()) return line;
    // The tracks themselves can't be archived: no other try will pass.
    if (output.status == 1 && !line.empty()) throw TrackCompressor::BrokenInput(line);
    // Anything else (the disk, the encoder, a helper that was killed) may.
    if (output.status == 3 && !line.empty()) throw std::runtime_error(line);
    throw std::runtime_error("the archiver stopped (status " + std::to_string(output.status) + ")");
}

}  // namespace scribwell
