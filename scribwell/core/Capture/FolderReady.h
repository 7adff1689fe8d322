#pragma once
// What a recorder's track writer is told of the place of its track, on the
// writer's thread: `wait` holds it until the track's folder is there and
// hands over that folder, held open (it throws when the folder can't be
// made); `made` hears once the track is made; `beforeWriting` holds it
// before the track's first audio goes to the disk, until the recording says
// where that audio stands (its manifest holds the track's start). Any may
// be empty: without `wait`, the track's own path names its folder.
//
// The track is made in the folder handed over, wherever that folder stands
// by then: a folder that comes to stand under its name meanwhile gets
// nothing.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

struct FolderReady {
    std::function<std::shared_ptr<const platform::OpenFolder>()> wait;
    std::function<void()> made;
    std::function<void()> beforeWriting;

    FolderReady() = default;
    FolderReady(std::nullptr_t) {}
    FolderReady(std::function<std::shared_ptr<const platform::OpenFolder>()> wait, std::function<void()> made,
                std::function<void()> beforeWriting = {})
        : wait(std::move(wait)), made(std::move(made)), beforeWriting(std::move(beforeWriting)) {}

    // Where a track is made: a folder held open and the track's name in it.
    struct Place {
        std::shared_ptr<const platform::OpenFolder> folder;
        std::string name;
        // The track under its folder's own name, for what the user and
        // the log are told.
        std::filesystem::path path() const { return folder->path() / name; }
    };

    // Where the track `track` is made: the file of its name in the folder
    // `wait` hands over once it is there, or `track` itself, beneath the
    // folder its path names, when nothing is waited for.
    Place operator()(const std::filesystem::path& track) const {
        if (wait) return {wait(), track.filename().string()};
        return {std::make_shared<const platform::OpenFolder>(track.parent_path()), track.filename().string()};
    }
    void tellMade() const {
        if (made) made();
    }
    explicit operator bool() const { return wait || made || beforeWriting; }
};

}  // namespace scribwell
