#pragma once
// Media files made for the import tests: tones written directly, and other
// formats made by the ffmpeg command from its generated sources.
#include <filesystem>
#include <string>

namespace importtest {

// A sine tone of exactly `seconds` at `rate`, 16-bit WAV.
std::filesystem::path tone(const std::filesystem::path& path, double seconds, int rate = 44100, int channels = 1,
                           double frequency = 440);
// Runs "ffmpeg -v error -nostdin -y <arguments>"; fails the test when it fails.
void ffmpeg(const std::string& arguments);
// Quotes a path for the shell.
std::string quoted(const std::filesystem::path& path);
// Zero crossings per second of the first channel: about twice the frequency of a tone.
double crossingsPerSecond(const std::filesystem::path& file);
// Seconds of audio the file decodes to.
double decodedSeconds(const std::filesystem::path& file);
// An MPEG-4 file holding `seconds` of a mono 440 Hz tone in AAC at 44.1 kHz
// (a stereo one beside a small video track when `video`), its index at the front as a
// download-friendly file has it; then, when `keep` is below 1, only that
// share of its bytes is kept, as when a copy or download was cut off.
std::filesystem::path mpeg4(const std::filesystem::path& path, double seconds, bool video = false, double keep = 1);

}  // namespace importtest
