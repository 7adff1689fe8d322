/*
 * Holds the settings last acted on and, at a change notice, compares a fresh snapshot with them
 * and hands each difference to a callback. The second callback runs at the end of a notice whether
 * or not anything differed. The first snapshot is taken before the observation starts, so the
 * settings found then are not reported as changes.
 */
#include "scribwell/windows/Settings/SettingsApplier.h"

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/ConfigWatch/ConfigWatch.h"

namespace scribwell {

struct SettingsApplier::Watch {
    ConfigWatch::Token token;
};

// Works on the text of the path alone, so links aren't resolved. "/r/a/../b/" becomes "/r/b/" and
// then "/r/b"; a bare root has no file name either and is left as it is.
std::filesystem::path SettingsApplier::standardised(const std::filesystem::path& folder) {
    auto normal = folder.lexically_normal();
    // "a/b/" and "a/b" are one folder.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

SettingsApplier::Snapshot SettingsApplier::Snapshot::read() {
    const Config::Object reading = Config::load();
    Snapshot s;
    s.liveTranscription = Config::liveTranscriptionEnabled(reading);
    s.menuBarIcon = Config::flag(Config::Key::menuBarIcon, reading);
    s.dockIcon = Config::flag(Config::Key::dockIcon, reading);
    s.recordingsRoot = standardised(Config::recordingsDir().value_or(Config::defaultRoot()));
    s.appearance = Config::appearance();
    return s;
}

std::vector<SettingsApplier::Change> SettingsApplier::changes(const Snapshot& from, const Snapshot& to) {
    std::vector<Change> list;
    if (from.liveTranscription != to.liveTranscription)
        list.push_back({Change::Kind::liveTranscription, to.liveTranscription, {}});
    // Both icons share one change, so two flipped together are reported once; the change doesn't
    // say which of them moved.
    if (from.menuBarIcon != to.menuBarIcon || from.dockIcon != to.dockIcon)
        list.push_back({Change::Kind::icons, false, {}});
    if (standardised(from.recordingsRoot) != standardised(to.recordingsRoot))
        list.push_back({Change::Kind::recordingsRoot, false, to.recordingsRoot});
    if (from.appearance != to.appearance) list.push_back({Change::Kind::appearance, false, {}});
    return list;
}

SettingsApplier::SettingsApplier(std::function<void(const Change&)> apply, std::function<void()> always)
    : applied_(Snapshot::read()), apply_(std::move(apply)), always_(std::move(always)), watch_(new Watch) {
    // The token ends the observation when the applier goes, so the handler
    // never sees a dead applier.
    watch_->token = ConfigWatch::observe([this] { configChanged(); });
}

SettingsApplier::~SettingsApplier() = default;

void SettingsApplier::configChanged() {
    if (Config::settingsUnknown()) {
        // Kept as it was: the differences show once the file reads again.
        if (always_) always_();
        return;
    }
    Snapshot now = Snapshot::read();
    const auto list = changes(applied_, now);
    // Stored before the callbacks run, so that a notice raised from inside one compares against
    // the new settings and doesn't report the same difference again.
    applied_ = std::move(now);
    for (const auto& change : list)
        if (apply_) apply_(change);
    if (always_) always_();
}

}  // namespace scribwell
