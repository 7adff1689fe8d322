#pragma once
// Reads key-down and modifier-change events against one dictation key and
// says when a dictation starts, stops or is cancelled, and whether the event
// must be kept from the rest of the system.
#include <cstdint>
#include <optional>

#include "scribwell/Dictation/DictationKey.h"

namespace scribwell {

struct DictationKeyTracker {
    enum class Phase { idle, holding, abandoned };
    enum class Action { start, stop, cancel };
    struct Verdict {
        std::optional<Action> action;
        bool swallow = false;
        bool operator==(const Verdict&) const = default;
    };
    struct ModifierBit {
        int64_t code;
        uint64_t bit;
    };
    // The nine modifier keys and the side-specific flag bit set while each is down.
    static const ModifierBit modifierBits[9];

    DictationKey key;
    Phase phase = Phase::idle;

    explicit DictationKeyTracker(DictationKey k) : key(std::move(k)) {}
    bool operator==(const DictationKeyTracker&) const = default;

    Verdict keyDown(int64_t keyCode, uint64_t flags, bool isRepeat);
    std::optional<Action> flagsChanged(int64_t keyCode, uint64_t flags);
};

}  // namespace scribwell
