#include "scribwell/core/Sessions/FolderState.h"

#include <cerrno>
#include <cstring>

#include "platform/fs/JsonText.h"
#include "platform/fs/Volume.h"
#include "scribwell/core/Sessions/BeginningFolder.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/RecordingManifest.h"

namespace scribwell {

const char* FolderState::rawValue(Kind kind) {
    switch (kind) {
    case Kind::none: return "none";
    case Kind::finished: return "finished";
    case Kind::recording: return "recording";
    case Kind::waiting: return "waiting";
    case Kind::interrupted: return "interrupted";
    case Kind::damaged: return "damaged";
    case Kind::unreadable: return "unreadable";
    case Kind::starting: return "waiting";
    }
    return "none";
}

bool FolderState::keepsItClosed(int errorNumber) {
    switch (errorNumber) {
    case 0:
    case ENOENT:
    case ENOTDIR:
    case EINVAL:  // no name of a folder
    case EXDEV:   // a link that leads out of the root
    case ELOOP:   // a link
        return false;
    default:
        return true;
    }
}

FolderState::Record FolderState::recordIn(const platform::OpenFolder& folder, std::string* why) {
    auto read = folder.read(recordName);
    if (!read) {
        if (read.errorNumber == ENOENT) return Record::absent;
        if (why) *why = read.reason.empty() ? std::strerror(read.errorNumber) : read.reason;
        // A regular file of a record's size that is refused (by its mode,
        // by the disk) may hold one; anything else there is none.
        const bool mayBeOne = read.errorNumber != EFBIG && folder.statusOf(recordName).isRegularFile();
        return mayBeOne ? Record::unreadable : Record::untrusted;
    }
    const auto parsed = platform::parseJson(*read.bytes);
    if (OurMeeting::isRecord(parsed)) return Record::trusted;
    if (parsed.is_object()) {
        if (why) *why = "it lacks the start or the tracks of a recording";
        return Record::foreign;
    }
    if (!why) return Record::untrusted;
    if (read.bytes->empty())
        *why = "it is empty";
    else if (parsed.is_discarded())
        *why = "it is no JSON, or cut short";
    else
        *why = "it is no JSON object";
    return Record::untrusted;
}

FolderState FolderState::of(const platform::OpenFolder& root, std::string_view name) {
    return of(OurMeeting::open(root, name));
}

FolderState FolderState::of(const std::filesystem::path& dir) { return of(OurMeeting::open(dir)); }

FolderState FolderState::of(const platform::OpenFolder& folder) {
    FolderState state;
    if (!folder) {
        if (keepsItClosed(folder.errorNumber())) {
            state.kind = Kind::unreadable;
            state.reason = std::strerror(folder.errorNumber());
        }
        return state;
    }
    // A folder that may be searched but not listed still tells what it
    // holds; one that may not even be searched says nothing.
    const auto record = folder.statusOf(recordName);
    if (!record && keepsItClosed(record.errorNumber)) {
        state.kind = Kind::unreadable;
        state.reason = std::strerror(record.errorNumber);
        return state;
    }
    std::string why;
    const Record trust = record ? recordIn(folder, &why) : Record::absent;
    if (trust == Record::trusted) {
        state.kind = Kind::finished;
        state.ours = true;
        return state;
    }
    if (!OurMeeting::holdsManifest(folder)) {
        // Without a manifest a record that is a JSON object is listed as it
        // stands, the user's own too; anything else under its name lists the
        // folder as damaged. Files of other names beside nothing of the
        // program's are not listed at all.
        switch (trust) {
        case Record::foreign: state.kind = Kind::finished; break;
        case Record::untrusted:
        case Record::unreadable:
            state.kind = Kind::damaged;
            state.reason = why;
            break;
        case Record::absent:
            // A meeting whose start waits for room for its manifest.
            if (platform::MarkedFolder::of(folder, BeginningFolder::mode) == platform::MarkedFolder::State::held) {
                state.kind = Kind::starting;
                state.ours = true;
            }
            break;
        case Record::trusted: break;
        }
        return state;
    }
    state.ours = true;
    state.manifest = RecordingManifest::read(folder);
    if (!state.manifest) {
        state.kind = Kind::interrupted;
        state.reason = std::string("its ") + RecordingManifest::name + " can't be read";
        return state;
    }
    if (!RecordingManifest::ownerIsAlive(*state.manifest))
        state.kind = Kind::interrupted;
    else
        state.kind = RecordingManifest::phase(*state.manifest) == RecordingManifest::Phase::waiting ? Kind::waiting : Kind::recording;
    // A disk that turned read-only takes nothing more of the meeting, the
    // stop's record included, whatever the manifest last said: what its
    // owner holds waits until the disk can be written again.
    if (state.kind != Kind::interrupted && platform::volumeIsReadOnly(folder)) {
        state.kind = Kind::waiting;
        state.reason = "its disk is read-only: nothing more of it is written until the disk can be written again";
    }
    return state;
}

}  // namespace scribwell
