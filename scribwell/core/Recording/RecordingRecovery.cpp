// Folders of recordings whose owner ended before their record was written:
// listing them, and a recovery pass that has the finisher write their
// record, so that every byte of audio that reached the disk is kept. Only a
// folder that holds the program's manifest is one: any other is left exactly
// as it is, whatever its files are called.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Recording/RecordingFolder.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/BeginningFolder.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Sessions/SessionLock.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace fs = std::filesystem;

namespace scribwell {
namespace {

// The folders of `root` (hidden ones too) that hold a manifest, in name
// order, each opened under its own name: meetings of ours (OurMeeting). A
// link is none, wherever it leads.
std::vector<platform::OpenFolder> candidateFolders(const fs::path& root) {
    std::vector<platform::OpenFolder> found;
    const platform::OpenFolder listed(root);
    for (const auto& entry : listed.entries()) {
        if (entry.isFile()) continue;
        auto folder = OurMeeting::open(listed, entry.name);
        if (OurMeeting::holdsManifest(folder)) found.push_back(std::move(folder));
    }
    return found;
}

// A recording killed while it wrote its first manifest leaves a folder that
// holds nothing but the manifest's temporary file. Such files go once the
// process that wrote them is gone (or, unreadable, a minute after their last
// change), and the folder with them when nothing else is in it. Looked into
// and emptied through the folder opened as it was found: never what comes to
// stand under its name, nor through a link there.
void removeUnfinishedStart(const platform::OpenFolder& folder) {
    if (!folder || folder.listingError() != 0) return;
    std::vector<std::string> temporaries;
    bool others = false;
    for (const auto& entry : folder.entriesNow()) {
        if (platform::isTemporaryOf(entry.name, RecordingSession::manifestName) && folder.statusOf(entry.name).isRegularFile())
            temporaries.push_back(entry.name);
        else
            others = true;
    }
    if (temporaries.empty()) return;
    const auto now = std::chrono::system_clock::now();
    size_t removed = 0;
    for (const auto& temporary : temporaries) {
        auto bytes = folder.read(temporary);
        auto json = bytes ? platform::parseJson(*bytes.bytes) : nlohmann::json();
        if (json.is_object()) {
            if (RecordingManifest::ownerIsAlive(json)) continue;
        } else {
            const auto changed = folder.statusOf(temporary);
            if (!changed || now - changed.modified < std::chrono::minutes(1)) continue;
        }
        if (folder.remove(temporary) == 0) ++removed;
    }
    // Only while empty, and only the folder looked into.
    if (removed == temporaries.size() && !others) RecordingFinisher::removeEmptyFolder(folder);
    if (removed > 0) std::cerr << "removed the unfinished start of a recording in " << folder.path().filename().string() << "\n";
}

// Folders of `root` with neither a manifest nor a record, each opened under
// its own name: where a recording may have been killed before its manifest
// was in place.
std::vector<platform::OpenFolder> foldersWithoutManifestOrRecord(const fs::path& root) {
    std::vector<platform::OpenFolder> found;
    const platform::OpenFolder listed(root);
    for (const auto& entry : listed.entries()) {
        auto folder = OurMeeting::open(listed, entry.name);
        if (!folder || folder.statusOf(RecordingSession::manifestName) || folder.statusOf(RecordingSession::recordName)) continue;
        found.push_back(std::move(folder));
    }
    return found;
}

}  // namespace

std::vector<RecordingInProgress> RecordingSession::inProgress(const fs::path& root) {
    std::vector<RecordingInProgress> found;
    for (const auto& folder : candidateFolders(root)) {
        const fs::path& dir = folder.path();
        // A stop's record in the manifest: the recording has stopped.
        const auto state = FolderState::of(dir);
        if (!state.manifest || RecordingManifest::stopRecord(*state.manifest)) continue;
        if (state.kind != FolderState::Kind::recording && state.kind != FolderState::Kind::interrupted) continue;
        auto pid = RecordingManifest::pid(*state.manifest);
        if (!pid) continue;
        found.push_back({dir, *pid, RecordingManifest::started(*state.manifest), state.kind});
    }
    return found;
}

std::vector<fs::path> RecordingSession::recoverInterrupted(const fs::path& root, const WriteFile& writeFile) {
    auto pass = recoverInterruptedPass(root, platform::LockWait::moment, writeFile);
    for (const auto& dir : pass.deferred)
        std::cerr << "interrupted recording " << dir.filename().string()
                  << " is locked by another program — recovering it later\n";
    return pass.recovered;
}

RecordingSession::Recovery RecordingSession::recoverInterruptedPass(const fs::path& root,
                                                                    std::chrono::milliseconds lockWait,
                                                                    const WriteFile& writeFile) {
    Recovery pass;
    auto& recovered = pass.recovered;
    // Recovery waits for no other program: a folder it keeps locked (a sync
    // tool, a backup, another copy) waits for a later pass.
    auto recoverOne = [&](const platform::OpenFolder& folder) {
        const fs::path& dir = folder.path();
        try {
            std::string failure;
            const auto finished = RecordingFolder::recovered(folder, lockWait, writeFile, &failure);
            // The manifest stays: the folder is tried again by the next recovery.
            if (finished == RecordingFinisher::Outcome::waiting) reportMetaFailure(failure, dir);
            if (finished == RecordingFinisher::Outcome::written) recovered.push_back(dir);
        } catch (const platform::LockTimeout&) {
            pass.deferred.push_back(dir);
        } catch (const platform::FileError& e) {
            // Left for the next start: recovering it unlocked could race another copy.
            std::cerr << "couldn't recover " << dir.string() << ": " << e.what() << "\n";
        }
    };
    for (const auto& folder : candidateFolders(root)) {
        // A folder whose owner still runs is not locked for: its own writers
        // may hold the folder (a recording, a stop whose record waits for
        // room), and it is no one's to recover.
        if (auto manifest = RecordingManifest::read(folder); manifest && RecordingManifest::ownerIsAlive(*manifest)) continue;
        recoverOne(folder);
    }

    // Not under the folders' locks: these may be anyone's folders, whose
    // locks a start must not wait for, and what goes is only the manifest's
    // own temporary file, of a process that is gone.
    for (const auto& folder : foldersWithoutManifestOrRecord(root)) removeUnfinishedStart(folder);
    // A meeting's folder whose maker ended before its manifest was in (killed
    // as it made it, or while a full disk kept the manifest out) is known by
    // its mark, and goes while it is empty.
    {
        const platform::OpenFolder listed(root);
        for (const auto& entry : listed.entries())
            if (!entry.isFile() && platform::MarkedFolder::removeLeft(listed, entry.name, BeginningFolder::mode))
                std::cerr << "removed the empty folder " << entry.name << " of a recording that ended as it began\n";
    }

    if (!recovered.empty()) {
        std::cerr << "recovered " << recovered.size() << " interrupted recording(s)\n";
        std::string body;
        for (size_t i = 0; i < recovered.size(); ++i) body += (i ? ", " : "") + recovered[i].filename().string();
        postUserNotice({localised("Vesk — interrupted recording recovered", "Vesky — прерванная запись восстановлена"), body, std::nullopt});
    }
    return pass;
}

}  // namespace scribwell
