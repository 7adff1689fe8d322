#pragma once
// Recognises the key the user presses while picking a new dictation key:
// a key chosen, a key refused with the reason, or the capture cancelled.
#include <cstdint>
#include <optional>
#include <set>
#include <variant>

#include "scribwell/core/Dictation/DictationKey.h"

namespace scribwell {

struct DictationKeyCapture {
    enum class Refusal { typingKey, commandShortcut, capsLock, severalModifiers };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    using Outcome = std::variant<DictationKey, Refusal, Cancelled>;

    std::set<int64_t> down;
    int mostAtOnce = 0;
    bool operator==(const DictationKeyCapture&) const = default;

    Outcome keyDown(int64_t keyCode, uint64_t flags);
    std::optional<Outcome> flagsChanged(int64_t keyCode, uint64_t flags);
};

}  // namespace scribwell
