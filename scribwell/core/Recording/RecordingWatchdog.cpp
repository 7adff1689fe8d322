// The session's 15-second tick: are both track files still growing, does the
// system track follow every call application that took the microphone, and
// has the far end been silent for too long while the user speaks.
#include <algorithm>
#include <cmath>

#include "scribwell/core/Capture/MicActivityMonitor.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextJoin.h"
#include "scribwell/core/Support/UserNotice.h"

namespace scribwell {
namespace {

constexpr double stallTime = 45;
constexpr double recentMicSound = 120;
constexpr double farEndSilence = 300;

double seconds(std::chrono::system_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string genitive(const std::string& name) { return name == "mic" ? "микрофона" : "системы"; }

}  // namespace

void RecordingSession::checkTrackLiveness(Time now) {
    // What each track keeps, as its writer reports it: the tick looks at no
    // file, so a disk that hangs (a network home, a stalled stick) holds the
    // writers' threads and never this one. Audio the writer holds for a disk
    // that is frozen or full is kept (the track gets it once the disk takes
    // it): such a disk stalls no track, and nothing is said of it here. A
    // track that can't be made is missing.
    const auto dir = this->dir();
    for (const std::string name : {"mic", "system"}) {
        const std::optional<int64_t> size = name == "mic" ? mic_->keptFrames() : system_->keptFrames();

        auto seen = trackSize_.find(name);
        if (size && (seen == trackSize_.end() || seen->second != *size)) {
            // Any change counts as growth, a smaller track too.
            trackSize_[name] = *size;
            trackLastGrew_[name] = now;
            if (trackStalled_.erase(name)) {
                postUserNotice({localised("Vesk: " + name + " track recovered", "Vesky: дорожка " + genitive(name) + " снова записывается"),
                                localised(name + " audio is being written again.", "Звук " + genitive(name) + " снова записывается."),
                                dir});
            }
            continue;
        }
        auto grew = trackLastGrew_.find(name);
        Time since = grew != trackLastGrew_.end() ? grew->second : startedAt_;
        if (trackStalled_.count(name)) continue;
        double elapsed = seconds(now - since);
        if (elapsed < stallTime) continue;
        trackStalled_.insert(name);
        trackEverStalled_.insert(name);
        std::string body;
        if (!size) {
            body = localised("There is no " + name + " track being written — the recording may be incomplete.",
                             "Дорожка " + genitive(name) + " не записывается — запись может быть неполной.");
        } else {
            std::string n = std::to_string(static_cast<int64_t>(elapsed));
            body = localised("No " + name + " audio written for " + n + "s — the recording may be incomplete.",
                             "Звук " + genitive(name) + " не записывается уже " + n + " с — запись может быть неполной.");
        }
        postUserNotice({localised("Vesk: " + name + " track stalled", "Vesky: дорожка " + genitive(name) + " остановилась"), body, dir});
    }

    followCallApp(now);
    mic_->follow(tapFamilies_);
    mic_->checkRoute();
}

void RecordingSession::followCallApp(Time now) {
    TrackScope scope = system_->scope();
    if (!scope.isEverything()) {
        auto settings = Config::autoRecord();
        std::vector<std::string> found;
        if (auto processes = listProcesses ? listProcesses() : std::nullopt)
            found = MicActivityMonitor::evaluate(*processes, settings.callApps, settings.ignoreApps).families;
        std::vector<std::string> merged = tapFamilies_;
        merged.insert(merged.end(), found.begin(), found.end());
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        if (merged != tapFamilies_) tapFamilies_ = merged;
        system_->refresh(TrackScope::of(tapFamilies_));
    }

    if (farEndWarningShown_) return;
    auto micSound = mic_->lastSoundAt();
    bool hearsUser = micSound && seconds(now - *micSound) < recentMicSound;
    auto silentFor = [&] {
        auto sound = system_->lastSoundAt();
        return seconds(now - (sound ? *sound : startedAt_));
    };
    if (!(silentFor() > farEndSilence && hearsUser)) return;
    farEndWarningShown_ = true;
    std::string m = std::to_string(static_cast<int64_t>(silentFor() / 60));
    TrackScope current = system_->scope();
    std::string body;
    if (current.isEverything()) {
        body = localised("Nothing has been heard on the system track for " + m +
                             " min. Check where the call's sound is played and that the system sound can be recorded.",
                         "На системной дорожке ничего не слышно уже " + m +
                             " мин. Проверьте, куда выводится звук звонка, и что системный звук можно записать.");
    } else {
        std::string families = joined(tapFamilies_, ", ");
        body = localised("Recording only " + families + " and it has been silent for " + m +
                             " min. Set system_audio to \"all\" if this is wrong.",
                         "Записывается только " + families + ", и там тихо уже " + m +
                             " мин. Если нужен весь звук, поставьте system_audio в \"all\".");
    }
    postUserNotice({localised("Vesk: nothing from the far end", "Vesky: собеседников не слышно"), body, std::nullopt});
}

}  // namespace scribwell
