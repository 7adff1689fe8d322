/*
 * Decides which key press becomes the new key. keyDown settles on ordinary keys at once, while
 * flagsChanged waits until the last held modifier is released. Both share `down` and `mostAtOnce`.
 */
#include "scribwell/core/Dictation/DictationKeyCapture.h"

#include <algorithm>

namespace scribwell {

DictationKeyCapture::Outcome DictationKeyCapture::keyDown(int64_t keyCode, uint64_t flags) {
    using M = DictationKey::Modifiers;
    // Forgets the held modifiers, so releasing them after this key isn't taken for a lone
    // modifier.
    down.clear();
    mostAtOnce = 0;
    const M held = M::of(flags);
    if (keyCode == 53 && held.empty()) return Cancelled{};
    if (DictationKey::functionKeys().count(keyCode)) return DictationKey{keyCode, held, std::nullopt};
    if (held.rawValue & (M::control | M::option)) return DictationKey{keyCode, held, std::nullopt};
    if (held.rawValue == M::command) return Refusal::commandShortcut;
    // Control and option were handled above, so this is command with shift.
    if (held.rawValue & M::command) return DictationKey{keyCode, held, std::nullopt};
    return Refusal::typingKey;
}

std::optional<DictationKeyCapture::Outcome> DictationKeyCapture::flagsChanged(int64_t keyCode, uint64_t flags) {
    if (keyCode == 57) return Refusal::capsLock;
    const auto& rows = DictationKey::loneModifiers();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.code == keyCode; });
    if (row == rows.end()) return std::nullopt;
    if (flags & row->mask) {
        down.insert(keyCode);
        mostAtOnce = std::max(mostAtOnce, int(down.size()));
        return std::nullopt;
    }
    if (!down.erase(keyCode) || !down.empty()) return std::nullopt;
    // Right Shift and right Alt held together make the peak 2, which is refused even though they
    // are released one by one.
    const bool one = mostAtOnce == 1;
    mostAtOnce = 0;
    if (one) return DictationKey{row->code, {}, *row};
    return Refusal::severalModifiers;
}

}  // namespace scribwell
