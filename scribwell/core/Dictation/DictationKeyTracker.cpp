/*
 * Follows one dictation key through its phases. A press moves idle to holding and starts; release
 * returns to idle and stops. Another key or modifier pressed meanwhile moves to abandoned and
 * cancels, and only the key's release leads back to idle from there.
 */
#include "scribwell/core/Dictation/DictationKeyTracker.h"

namespace scribwell {

const DictationKeyTracker::ModifierBit DictationKeyTracker::modifierBits[9] = {
    {55, 0x8}, {54, 0x10}, {58, 0x20}, {61, 0x40}, {56, 0x2}, {60, 0x4}, {59, 0x1}, {62, 0x2000}, {63, 0x800000}};

// Right command (54) with left shift (56) gives 0x10 | 0x100000 | 0x2 | 0x20000 = 0x120012. Fn
// adds only its own bit, having no family.
uint64_t DictationKeyTracker::flagsWhileDown(const std::set<int64_t>& modifierKeys) {
    uint64_t flags = 0;
    for (int64_t code : modifierKeys) {
        for (const auto& row : modifierBits)
            if (row.code == code) flags |= row.bit;
        switch (code) {
            case 54: case 55: flags |= DictationKey::Modifiers::command; break;
            case 58: case 61: flags |= DictationKey::Modifiers::option; break;
            case 59: case 62: flags |= DictationKey::Modifiers::control; break;
            case 56: case 60: flags |= DictationKey::Modifiers::shift; break;
            default: break;
        }
    }
    return flags;
}

DictationKeyTracker::Verdict DictationKeyTracker::keyDown(int64_t keyCode, uint64_t flags, bool isRepeat) {
    if (keyCode != key.keyCode) {
        if (phase == Phase::holding) {
            phase = Phase::abandoned;
            return {Action::cancel, false};
        }
        return {std::nullopt, false};
    }
    // Repeats of a held key are swallowed without a new action, also after a cancel.
    if (phase != Phase::idle) return {std::nullopt, true};
    if (isRepeat) return {std::nullopt, false};
    // The four modifiers must match exactly: an extra Shift prevents the start.
    if (DictationKey::Modifiers::of(flags) != key.modifiers) return {std::nullopt, false};
    phase = Phase::holding;
    return {Action::start, true};
}

std::optional<DictationKeyTracker::Action> DictationKeyTracker::flagsChanged(int64_t keyCode, uint64_t flags) {
    if (keyCode == key.keyCode) {
        // An ordinary key has no `lone`, so a call with its code counts as its release and ends
        // the hold.
        const bool pressed = key.lone && (flags & key.lone->mask) != 0;
        if (phase == Phase::idle && pressed) {
            phase = Phase::holding;
            return Action::start;
        }
        if (phase == Phase::holding && !pressed) {
            phase = Phase::idle;
            return Action::stop;
        }
        if (phase == Phase::abandoned && !pressed) phase = Phase::idle;
        return std::nullopt;
    }
    if (phase != Phase::holding) return std::nullopt;
    for (const auto& row : modifierBits)
        if (row.code == keyCode) {
            // Letting go of another modifier doesn't cancel, so Ctrl may be released before Space
            // in Ctrl+Alt+Space.
            if ((flags & row.bit) == 0) return std::nullopt;
            phase = Phase::abandoned;
            return Action::cancel;
        }
    return std::nullopt;
}

}  // namespace scribwell
