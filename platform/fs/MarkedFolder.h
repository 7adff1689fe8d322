#pragma once
// A folder that says whose it is by its mode alone, while nothing in it can
// say so yet: it is made with a mode no other folder has (`mark`, one with
// a bit folders of a user's own don't carry), and its maker holds a lock on
// it. Once what it was marked for is done, it gets its plain mode and is let
// go. A folder still so marked whose maker is gone (ended, killed) is the
// maker's kind's to remove, and `removeLeft` removes it while it is empty; one
// whose maker still holds it is `held`.
#include <string_view>

#include "platform/fs/OpenFolder.h"

namespace platform {

class MarkedFolder {
public:
    // `mark`: the mode the folder is made with; `plain`: the one it gets.
    MarkedFolder(unsigned mark, unsigned plain) : mark_(mark), plain_(plain) {}
    ~MarkedFolder();
    MarkedFolder(const MarkedFolder&) = delete;
    MarkedFolder& operator=(const MarkedFolder&) = delete;

    // Makes `name` beneath `root`, marked, and holds it: 0, or why it could
    // not be made (EEXIST when the name is taken). What was held before is
    // let go as it is.
    int make(const OpenFolder& root, std::string_view name);
    // Done: the folder gets its plain mode and is let go. Nothing when
    // nothing is held.
    void unmark();

    enum class State { none, held, left };
    // Whether the folder `name` beneath `root` (or one already open) is
    // this user's, marked with `mark`, and held by its maker or left.
    static State of(const OpenFolder& root, std::string_view name, unsigned mark);
    static State of(const OpenFolder& folder, unsigned mark);
    // Removes such a folder whose maker is gone, when it is empty (only an
    // empty folder can be removed); true when it went.
    static bool removeLeft(const OpenFolder& root, std::string_view name, unsigned mark);

private:
    unsigned mark_, plain_;
    int fd_ = -1;
    void letGo();
};

}  // namespace platform
