/*
 * Turns starting at login on and off by writing or deleting one autostart file, whose mere
 * presence is the whole stored state. Answers about it are remembered through ThisTurn, so each
 * change has to drop the remembered answer before the status is read again.
 */
#include "scribwell/core/Installation/LoginItem.h"

#include "platform/login/AutostartEntry.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Setup/ThisTurn.h"

namespace scribwell {

std::filesystem::path LoginItem::entryPath() {
    return Home::current().url / ".config" / "autostart" / "scribwell.desktop";
}

LoginItem::State LoginItem::status() { return status(Runtime::supportsPersistentFeatures()); }

LoginItem::State LoginItem::status(bool persistent) {
    return ThisTurn::answer<State>("login item", std::function<State()>([persistent] {
        if (!persistent) return State::unavailable;
        // With the error code a failing check doesn't throw; it reads as not registered.
        std::error_code ignored;
        return std::filesystem::exists(entryPath(), ignored) ? State::enabled : State::notRegistered;
    }));
}

LoginItem::State LoginItem::registerItem() {
    auto bundle = Runtime::appBundle();
    return registerItem(bundle, Runtime::supportsPersistentFeatures());
}

LoginItem::State LoginItem::unregisterItem() { return unregisterItem(Runtime::supportsPersistentFeatures()); }

LoginItem::State LoginItem::registerItem(const std::optional<AppBundle>& bundle, bool persistent) {
    if (!persistent || !bundle) return State::unavailable;
    platform::AutostartEntry entry;
    entry.name = "Vesk";
    entry.comment = "Local meeting recorder + transcriber";
    // The entry names this installation's executable by path, and the status doesn't compare it,
    // so an entry written by another copy also reads as enabled until registering overwrites it.
    entry.command = {bundle->executable.string()};
    entry.write(entryPath());
    ThisTurn::forget();
    return status(persistent);
}

LoginItem::State LoginItem::unregisterItem(bool persistent) {
    if (!persistent) return State::unavailable;
    platform::AutostartEntry::remove(entryPath());
    ThisTurn::forget();
    return status(persistent);
}

}  // namespace scribwell
