#pragma once
// For a helper whose work means nothing once the program that started it is
// gone: it ends (SIGKILL to itself) as soon as that program has ended,
// killed outright included. What ends it is the end of the whole program,
// never of one of its threads: the program starts children from threads of
// its own that end at once (UsersFileMask.h), and the death signal a child
// may ask of the system comes with the end of the thread that started it.
//
// The helper watches a process descriptor of the program (pidfd), or, where
// the system or a sandbox refuses one, looks a few times a second whether it
// still has the program for its parent (an orphan's new parent is an older
// process, which never has the program's id).
#include <thread>

namespace platform {

class ParentWatch {
public:
    // `parent`: the program's process id, as the program gave it. When that
    // process is no longer the parent (it ended before the watch began),
    // nothing is watched and `watching` answers false.
    explicit ParentWatch(int parent);
    // Stops watching; the process lives on.
    ~ParentWatch();
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

    bool watching() const { return watcher_.joinable(); }

private:
    int parentHandle_ = -1;  // the pidfd, -1 where none could be had
    int wake_ = -1;          // an eventfd that ends the watch
    std::jthread watcher_;
};

}  // namespace platform
