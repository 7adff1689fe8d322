#pragma once
// The optional tidy-up of a dictated text by a language model: the fixed
// instruction, the race of the model's answer against a time-out, and the
// acceptance test that throws away answers that reply to the text or stray
// too far from it.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "scribwell/core/Config/Config.h"

namespace scribwell::DictationCleanup {

using Choice = Config::DictationCleanup;

// "off", "claude-cli", "anthropic-api", "openai-api", "ollama".
std::string rawValue(Choice choice);
// Exactly one of the five raw values, else nothing.
std::optional<Choice> fromRawValue(std::string_view raw);

struct Outcome {
    enum class Kind { cleaned, skipped, tooSlow, failed, rejected };
    Kind kind = Kind::failed;
    std::string text;  // the accepted answer, for `cleaned`
    bool operator==(const Outcome&) const = default;
};

// The model call: instruction, dictated text and a stop token; the reply, or an exception.
using Ask = std::function<std::string(const std::string& instruction, const std::string& text, std::stop_token stop)>;

// The fixed instruction sent for every choice and language.
const std::string& instruction();

// The chosen back-end's call, or nothing when the choice is off or its
// back-end is not available now. Never falls back to another back-end.
std::optional<Ask> ask(Choice choice);

// 20 s plus one second per 30 characters, at most 60 s.
std::chrono::seconds timeout(std::string_view text);

// The answer raced against the time-out. The loser is stopped and awaited
// before this returns. `stop` is the caller's: once it is requested the
// outcome is `skipped`.
Outcome run(const std::string& text, const Ask& ask, std::chrono::milliseconds timeout, std::stop_token stop = {});

// The trimmed reply when it may replace the dictated text, else nothing.
std::optional<std::string> accepted(std::string_view reply, std::string_view dictated);

}  // namespace scribwell::DictationCleanup
