#pragma once
// What a recorder's track writer is told of the place of its track, on the
// writer's thread: `wait` holds it until the track's folder is there (and
// throws when the folder can't be made); `made` hears once the track is
// made. Either may be empty.
#include <functional>
#include <type_traits>
#include <utility>

namespace scribwell {

struct FolderReady {
    std::function<void()> wait;
    std::function<void()> made;

    FolderReady() = default;
    FolderReady(std::nullptr_t) {}
    template <class Wait, class = std::enable_if_t<std::is_invocable_v<Wait&> && !std::is_same_v<std::decay_t<Wait>, FolderReady>>>
    FolderReady(Wait wait) : wait(std::move(wait)) {}
    FolderReady(std::function<void()> wait, std::function<void()> made) : wait(std::move(wait)), made(std::move(made)) {}

    void operator()() const {
        if (wait) wait();
    }
    void tellMade() const {
        if (made) made();
    }
    explicit operator bool() const { return wait || made; }
};

}  // namespace scribwell
