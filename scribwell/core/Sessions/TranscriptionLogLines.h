#pragma once
// The lines a transcription run leaves in a meeting's "transcribe.log" that
// say what became of it. The pipeline writes them; the trouble reader reads
// them back only for meetings recorded before the session record kept the
// failure itself.
#include <string_view>

namespace scribwell::transcription_log {

// "transcription failed: <description>"
inline constexpr std::string_view failed = "transcription failed: ";
// "giving up: <description> — retrying cannot change this"
inline constexpr std::string_view gaveUp = "giving up: ";
inline constexpr std::string_view cannotChange = " \u2014 retrying cannot change this";
// "giving up after <n> attempts"
inline constexpr std::string_view gaveUpAfter = "giving up after ";
// "done — <n> segments"
inline constexpr std::string_view made = "done \u2014 ";
inline constexpr std::string_view requested = "queued a new transcript version";

}  // namespace scribwell::transcription_log
