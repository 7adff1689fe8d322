#pragma once
// A recording's folder through the changes of its state, as the folder
// itself says it (FolderState, RecordingManifest): each change is one
// function here that holds the folder's session lock while it writes, and
// writes through the folder handle. The recording begins (its manifest, and
// room set aside for its stop's record), is rewritten while it records, its
// stop begins (the manifest holds the stop's record so far), its record waits
// for room on the disk (the manifest holds it), it is finished (the record
// written, the manifest gone), recovered after its owner ended, or abandoned
// (the folder goes). The finishing itself is RecordingFinisher's.
//
// Each takes the folder held open since its making (or, for the recovery,
// since it was judged), never its name again: a folder put under the name
// meanwhile, or a link there, gets nothing, and the recording's own folder
// gets its writes wherever it has gone.
//
// Called off the window thread (the session's writer thread, the recovery's
// worker): the lock is waited for as such threads wait for it, and recovery
// bounds its wait.
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"

#include "scribwell/core/Recording/RecordingFinisher.h"

namespace scribwell {

class RecordingFolder {
public:
    using WriteFile = RecordingFinisher::WriteFile;
    using Time = RecordingFinisher::Time;

    // The disk has no room for the manifest yet.
    class NoRoom : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // The recording begins: its manifest (phase "recording") is written and
    // room set aside for the stop's record. Throws std::runtime_error, with
    // the reason, when the manifest can't be written (NoRoom when the disk
    // is full): no track may begin in a folder that doesn't say it is a
    // recording.
    static void begin(const platform::OpenFolder& folder, const nlohmann::json& manifest, const WriteFile& writeFile);
    // The manifest of a recording under way written again (with what it has
    // learnt since its start). A refusal is logged: the one written at the
    // start still stands.
    static void rewrite(const platform::OpenFolder& folder, const nlohmann::json& manifest, const WriteFile& writeFile);
    // The stop begins: the manifest says "stopping" and holds the stop's
    // record so far, so that a process that ends before the tracks are
    // closed is finished as this stop. A refusal leaves the manifest that
    // says it records: the next start finishes it as a recording cut off.
    static void stopping(const platform::OpenFolder& folder, const nlohmann::json& manifest, const WriteFile& writeFile);
    // The stop is over and its record could not be written: the manifest
    // says "waiting" and holds it, in the room set aside when the disk has
    // no other.
    static void waiting(const platform::OpenFolder& folder, const nlohmann::json& manifest, const WriteFile& writeFile);
    // The stop's record is written and the manifest gone
    // (RecordingFinisher::finishStop). False, with `failure`, when the record
    // could not be written.
    static bool finished(const platform::OpenFolder& folder, nlohmann::json& record, Time end, const WriteFile& writeFile,
                         std::string* failure);
    // A folder whose manifest names an owner that is gone, finished by the
    // recovery (RecordingFinisher::finish). Waits at most
    // `lockWait` for the lock: platform::LockTimeout when another program
    // keeps it longer.
    static RecordingFinisher::Outcome recovered(const platform::OpenFolder& folder, std::chrono::milliseconds lockWait,
                                                const WriteFile& writeFile, std::string* failure);
    // The recording is abandoned (it could not come up) or discarded: the
    // folder goes. Where it can't go whole, its manifest goes at least: what
    // is left is no recording, and no recovery brings it back. The folder
    // itself goes from where it stands now, and only while that name still
    // leads to it.
    static void abandoned(const platform::OpenFolder& folder);
};

}  // namespace scribwell
