/*
 * Decides from a snapshot of audio processes whether an application is using the microphone for a
 * call. evaluate() takes the processes with input running, drops those on the built-in and the
 * caller's ignore lists, keeps those that belong to a call application, and checks whether the
 * same process or application family is also playing sound. Nothing is remembered between calls.
 */
#include "scribwell/Capture/MicActivityMonitor.h"

#include <algorithm>

namespace scribwell {

// One application may need several entries, such as "slack" and "com.slack.Slack". evaluate()
// doesn't read this list itself; it works with whatever callApps it is given.
const std::vector<std::string>& MicActivityMonitor::defaultCallApps() {
    static const std::vector<std::string> apps = {
        // Conferencing clients
        "zoom", "ZOOM VoiceEngine", "us.zoom.Zoom", "teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux", "skypeforlinux",
        "com.skype.Client", "webex", "CiscoCollabHost", "slack", "com.slack.Slack", "yandex-telemost",
        // Messengers
        "telegram-desktop", "Telegram", "org.telegram.desktop", "whatsapp-for-linux", "signal-desktop", "org.signal.Signal", "viber",
        "com.viber.Viber", "discord", "com.discordapp.Discord",
        // Browsers: calls run in tabs
        "chrome", "Google Chrome", "com.google.Chrome", "chromium", "org.chromium.Chromium", "firefox", "firefox-esr",
        "org.mozilla.firefox", "brave", "com.brave.Browser", "msedge", "Microsoft Edge", "com.microsoft.Edge", "opera",
        "com.opera.Opera", "vivaldi-bin", "Vivaldi", "com.vivaldi.Vivaldi", "yandex_browser", "Yandex Browser", "zen",
        "app.zen_browser.zen",
    };
    return apps;
}

const std::vector<std::string>& MicActivityMonitor::alwaysIgnored() {
    static const std::vector<std::string> ignored = {
        "org.gnome.SoundRecorder", "gnome-sound-recorder", "com.github.ryonakano.reco", "speech-dispatcher", "nerd-dictation", "scribwell",
    };
    return ignored;
}

MicActivityMonitor::Result MicActivityMonitor::evaluate(const std::vector<AudioProcesses::Process>& processes,
                                                        const std::vector<std::string>& callApps, const std::vector<std::string>& ignoring) {
    Result result;
    auto contains = [](const std::vector<std::string>& list, const std::string& value) {
        // An empty field never matches, so a process without a bundle ID isn't dropped because of
        // a blank list entry.
        return !value.empty() && std::find(list.begin(), list.end(), value) != list.end();
    };
    for (auto& holder : processes) {
        if (!holder.runningInput) continue;
        // Filled before the filters, so it also names the holders that are ignored below.
        result.allHolders.push_back(holder.name);
        if (contains(alwaysIgnored(), holder.bundleID) || contains(alwaysIgnored(), holder.binary)) continue;
        if (contains(ignoring, holder.bundleID) || contains(ignoring, holder.name) || contains(ignoring, holder.binary)) continue;
        // An empty callApps turns this filter off, and every holder not ignored counts.
        if (!callApps.empty() && !AudioProcesses::belongs(holder, callApps)) continue;
        result.names.push_back(holder.name);
        auto family = AudioProcesses::family(holder, callApps);
        if (family && !contains(result.families, *family)) result.families.push_back(*family);
        // One match settles this for the whole result. The holder can match itself by pid when it
        // both records and plays; without a family, that is the only way.
        if (!result.twoWay) {
            for (auto& other : processes) {
                if (!other.runningOutput) continue;
                if (other.pid == holder.pid || (family && AudioProcesses::belongs(other, {*family}))) {
                    result.twoWay = true;
                    break;
                }
            }
        }
    }
    result.active = !result.names.empty();
    return result;
}

}  // namespace scribwell
