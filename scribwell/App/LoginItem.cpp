/*
 * Turns start at login on and off by writing or removing a desktop entry in the user's autostart
 * folder. The short overloads look up the running installation and pass it on to those that do the
 * work.
 */
#include "scribwell/App/LoginItem.h"

#include "platform/login/AutostartEntry.h"
#include "scribwell/Config/Home.h"

namespace scribwell {

std::filesystem::path LoginItem::entryPath() {
    return Home::current().url / ".config" / "autostart" / "scribwell.desktop";
}

LoginItem::State LoginItem::registerItem() {
    auto bundle = Runtime::appBundle();
    return registerItem(bundle, Runtime::supportsPersistentFeatures());
}

LoginItem::State LoginItem::unregisterItem() { return unregisterItem(Runtime::supportsPersistentFeatures()); }

LoginItem::State LoginItem::registerItem(const std::optional<AppBundle>& bundle, bool persistent) {
    // Checked before writing, so no entry is left pointing at a program on a volume that may
    // vanish.
    if (!persistent || !bundle) return State::unavailable;
    platform::AutostartEntry entry;
    entry.name = "Vesk";
    entry.comment = "Local meeting recorder + transcriber";
    entry.command = {bundle->executable.string()};
    entry.write(entryPath());
    return State::enabled;
}

LoginItem::State LoginItem::unregisterItem(bool persistent) {
    // Leaves an entry that already exists untouched.
    if (!persistent) return State::unavailable;
    platform::AutostartEntry::remove(entryPath());
    return State::notRegistered;
}

}  // namespace scribwell
