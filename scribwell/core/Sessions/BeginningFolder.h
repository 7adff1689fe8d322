#pragma once
// A meeting's folder from its making until its manifest says it is a
// recording. Until then nothing in it says whose it is, so the folder itself
// does (platform::MarkedFolder): it is made private with the sticky bit, a
// mode no folder of the user's has, and the copy that made it holds it. Once
// the manifest is in, the folder gets its plain private mode. A folder still
// so marked whose maker is gone (killed as it made the folder, or while a
// full disk kept the manifest out) is the program's, and the recovery
// removes it while it is empty; one whose maker still runs is a meeting
// whose start waits for room.
#include "platform/fs/MarkedFolder.h"

namespace scribwell {

struct BeginningFolder {
    // The mode a meeting's folder is made with, and the one it then gets.
    static constexpr unsigned mode = 01700;
    static constexpr unsigned plainMode = 0700;

    // What a start holds from the folder's making until its manifest is in.
    static platform::MarkedFolder held() { return platform::MarkedFolder(mode, plainMode); }
};

}  // namespace scribwell
