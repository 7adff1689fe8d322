#pragma once
// Reads key-down and modifier-change events against one dictation key and
// says when a dictation starts, stops or is cancelled, and whether the event
// must be kept from the rest of the system.
#include <cstdint>
#include <optional>
#include <set>

#include "scribwell/core/Dictation/DictationKey.h"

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
    // The flags a keyboard event carries while these modifier keys are down:
    // each key's side-specific bit and the bit of its family (command,
    // option, control, shift).
    static uint64_t flagsWhileDown(const std::set<int64_t>& modifierKeys);

    DictationKey key;
    Phase phase = Phase::idle;

    explicit DictationKeyTracker(DictationKey k) : key(std::move(k)) {}
    bool operator==(const DictationKeyTracker&) const = default;

    Verdict keyDown(int64_t keyCode, uint64_t flags, bool isRepeat);
    std::optional<Action> flagsChanged(int64_t keyCode, uint64_t flags);
};

}  // namespace scribwell
