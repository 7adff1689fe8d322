/*
 * Turns raw key events into the actions given to the handler. Two sources lead to handle(): the
 * key observer directly, and the portal through shortcut(), which plays a reported press or
 * release as key events. handle() records which keys are down and asks the tracker under one lock,
 * then deliver() posts the action to the main queue outside it. stop() ends the sources before it
 * clears that shared state, and the destructor calls it.
 */
#include "scribwell/core/Dictation/DictationHotkey.h"

#include <mutex>
#include <set>

#include "platform/input/GlobalHotKey.h"
#include "platform/input/HeldKeyGrab.h"
#include "platform/input/KeyObserver.h"
#include "platform/input/PortalShortcut.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Dictation/DictationKeyCodes.h"
#include "scribwell/core/Dictation/DictationLog.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {

const DictationKeyTracker::ModifierBit* modifierRow(int64_t code) {
    for (const auto& row : DictationKeyTracker::modifierBits)
        if (row.code == code) return &row;
    return nullptr;
}

// The modifier keys an ordinary key is held with, by their left-hand codes.
struct HeldModifier {
    uint64_t bit;
    int64_t code;
    const char* trigger;
};
// The order counts: shortcut() presses the modifiers from the top and releases them from the
// bottom, and preferredTrigger() lists them this way. Each code must have a keysym, because
// shortcut() dereferences the lookup without a test.
const HeldModifier heldModifiers[] = {{DictationKey::Modifiers::control, 59, "CTRL"},
                                      {DictationKey::Modifiers::option, 58, "ALT"},
                                      {DictationKey::Modifiers::shift, 56, "SHIFT"},
                                      {DictationKey::Modifiers::command, 55, "LOGO"}};

}  // namespace

struct DictationHotkey::Impl {
    Handler handler;
    Layer layer;
    std::unique_ptr<platform::PortalShortcut> portal;
    std::mutex lock;
    DictationKeyTracker tracker;
    std::set<int64_t> modifiersDown;  // modifier keys held now
    std::set<int64_t> keysDown;       // other keys held now (a second press is a repeat)
    platform::KeyObserver observer;
    platform::HeldKeyGrab grab;

    Impl(DictationKey key, Handler h, Layer l) : handler(std::move(h)), layer(l), tracker(std::move(key)) {}

    // Reads modifiersDown, so the caller holds the lock.
    uint64_t flags() const { return DictationKeyTracker::flagsWhileDown(modifiersDown); }

    // The queued task holds only a weak pointer, so an action still waiting when the hotkey is
    // destroyed is dropped instead of reaching a handler that is gone.
    void deliver(std::weak_ptr<Impl> weak, std::optional<DictationKeyTracker::Action> action) {
        if (!action) return;
        platform::MainQueue::post([weak, a = *action] {
            if (auto self = weak.lock(); self && self->handler) self->handler(a);
        });
    }
};

DictationHotkey::DictationHotkey(DictationKey key, Handler handler, Layer layer)
    : impl_(std::make_shared<Impl>(std::move(key), std::move(handler), layer)) {}

DictationHotkey::~DictationHotkey() { stop(); }

bool DictationHotkey::start() {
    std::weak_ptr<Impl> weak = impl_;
    if (impl_->layer == Layer::portal) {
        if (impl_->portal) return true;
        auto portal = std::make_unique<platform::PortalShortcut>();
        const bool started = portal->start(
            {"dictation", localised("Hold to dictate", "Удерживайте, чтобы диктовать"), preferredTrigger(impl_->tracker.key)},
            [this, weak](bool pressed) {
                if (auto self = weak.lock()) shortcut(pressed);
            },
            [](const std::string& why) { dictationLog("the desktop did not bind the key: " + why); });
        if (!started) return false;
        // Kept only once it has started, so a portal that is set means running, and a failed start
        // can be tried again.
        impl_->portal = std::move(portal);
        return true;
    }
    if (impl_->observer.isWatching()) return true;
    const bool watching = impl_->observer.start([this, weak](const platform::KeyObserver::Event& e) {
        if (auto self = weak.lock()) handle(e.keysym, e.press, e.synthetic);
    });
    if (!watching) return false;
    const auto& key = impl_->tracker.key;
    if (!key.isLoneModifier()) {
        // Keep the key's own events from the front window; every other key,
        // and the program's own paste key, still reaches it. A combination
        // another program holds can't be grabbed; the key is then still watched.
        if (auto name = DictationKeyCodes::keysymName(key.keyCode)) {
            // The grab has modifier bits of its own, so control with option becomes control | alt
            // here.
            unsigned mods = 0;
            using M = DictationKey::Modifiers;
            if (key.modifiers.contains(M::shift)) mods |= platform::GlobalHotKey::shift;
            if (key.modifiers.contains(M::control)) mods |= platform::GlobalHotKey::control;
            if (key.modifiers.contains(M::option)) mods |= platform::GlobalHotKey::alt;
            if (key.modifiers.contains(M::command)) mods |= platform::GlobalHotKey::super;
            if (!impl_->grab.start(*name, mods)) dictationLog("the key could not be kept from other programs: " + *name);
        }
    }
    return true;
}

void DictationHotkey::stop() {
    impl_->portal.reset();
    impl_->observer.stop();
    impl_->grab.stop();
    // No action is delivered for a hold cut short here. The sets are emptied because releases
    // after this go unseen: a key left in keysDown would make its next press look like a repeat.
    std::lock_guard lock(impl_->lock);
    impl_->tracker.phase = DictationKeyTracker::Phase::idle;
    impl_->modifiersDown.clear();
    impl_->keysDown.clear();
}

void DictationHotkey::handle(unsigned long keysym, bool press, bool synthetic) {
    // The program's own paste key passes untouched and changes nothing.
    if (synthetic) return;
    auto code = DictationKeyCodes::fromKeysym(keysym);
    // A key without a code of ours (a media key, a dead key) still counts as "another key".
    const int64_t keyCode = code.value_or(-1 - int64_t(keysym & 0xffff));
    std::optional<DictationKeyTracker::Action> action;
    {
        std::lock_guard lock(impl_->lock);
        auto& t = impl_->tracker;
        if (keyCode == 57) {
            // Caps Lock only changes flags.
            action = t.flagsChanged(keyCode, impl_->flags());
        } else if (modifierRow(keyCode)) {
            // The set changes first, so flags() describes the keyboard after this event.
            if (press)
                impl_->modifiersDown.insert(keyCode);
            else
                impl_->modifiersDown.erase(keyCode);
            action = t.flagsChanged(keyCode, impl_->flags());
        } else if (press) {
            // insert() reports false for a key already down: press, press, release gives new,
            // repeat, and then the key is forgotten.
            const bool repeat = !impl_->keysDown.insert(keyCode).second;
            action = t.keyDown(keyCode, impl_->flags(), repeat).action;
        } else {
            impl_->keysDown.erase(keyCode);
            // Only the release of an ordinary dictation key matters here; a lone modifier's
            // changes go through flagsChanged above. A hold ends with a stop action, any other
            // running phase ends silently.
            if (!t.key.isLoneModifier() && keyCode == t.key.keyCode && t.phase != DictationKeyTracker::Phase::idle) {
                if (t.phase == DictationKeyTracker::Phase::holding) action = DictationKeyTracker::Action::stop;
                t.phase = DictationKeyTracker::Phase::idle;
            }
        }
    }
    impl_->deliver(impl_, action);
}

}  // namespace scribwell

namespace scribwell {

void DictationHotkey::shortcut(bool pressed) {
    const auto& key = impl_->tracker.key;
    if (key.isLoneModifier()) {
        if (auto sym = DictationKeyCodes::keysym(key.lone->code)) handle(*sym, pressed, false);
        return;
    }
    auto sym = DictationKeyCodes::keysym(key.keyCode);
    if (!sym) return;
    if (pressed) {
        // For control, option and space: control down, option down, space down, then on release
        // space, option, control. The key thus arrives with its modifiers set and leaves before
        // they do.
        for (const auto& m : heldModifiers)
            if (key.modifiers.contains(m.bit)) handle(*DictationKeyCodes::keysym(m.code), true, false);
        handle(*sym, true, false);
    } else {
        handle(*sym, false, false);
        for (auto it = std::rbegin(heldModifiers); it != std::rend(heldModifiers); ++it)
            if (key.modifiers.contains(it->bit)) handle(*DictationKeyCodes::keysym(it->code), false, false);
    }
}

// Gives an empty string for a key without a keysym name; control and shift with F5 give
// "CTRL+SHIFT+F5".
std::string DictationHotkey::preferredTrigger(const DictationKey& key) {
    if (key.isLoneModifier()) return DictationKeyCodes::keysymName(key.lone->code).value_or("");
    auto name = DictationKeyCodes::keysymName(key.keyCode);
    if (!name) return {};
    std::string out;
    for (const auto& m : heldModifiers)
        if (key.modifiers.contains(m.bit)) out += std::string(m.trigger) + "+";
    return out + *name;
}

}  // namespace scribwell
