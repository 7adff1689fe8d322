#pragma once
// What a recorder's track writer is told of the place of its track, on the
// writer's thread: `wait` holds it until the track's folder is there and says
// which folder that is (it throws when the folder can't be made); `made`
// hears once the track is made; `beforeWriting` holds it before the track's
// first audio goes to the disk, until the recording says where that audio
// stands (its manifest holds the track's start). Any may be empty: without
// `wait`, the track's own path names its folder.
#include <filesystem>
#include <functional>
#include <utility>

namespace scribwell {

struct FolderReady {
    std::function<std::filesystem::path()> wait;
    std::function<void()> made;
    std::function<void()> beforeWriting;

    FolderReady() = default;
    FolderReady(std::nullptr_t) {}
    FolderReady(std::function<std::filesystem::path()> wait, std::function<void()> made,
                std::function<void()> beforeWriting = {})
        : wait(std::move(wait)), made(std::move(made)), beforeWriting(std::move(beforeWriting)) {}

    // Where the track `track` is made: the file of its name in the folder
    // `wait` names once it is there, or `track` itself when nothing is
    // waited for.
    std::filesystem::path operator()(const std::filesystem::path& track) const {
        return wait ? wait() / track.filename() : track;
    }
    void tellMade() const {
        if (made) made();
    }
    explicit operator bool() const { return wait || made || beforeWriting; }
};

}  // namespace scribwell
