#pragma once
// Keeps a file that can't be used (one that doesn't read or decode, or
// something else standing under its name) for a person to look at, out of
// the way of what replaces it: renamed in its folder to the first free
// "<name>.unreadable", "<name>.unreadable-2", "<name>.unreadable-3" and so
// on. Nothing is opened or followed, nothing is replaced and nothing deleted.
// Callers that keep files under names of their own ("model.bin.rejected",
// "notes-kept-2.md") give the mark and the name to build on.
#include <string>
#include <string_view>

#include "platform/fs/OpenFolder.h"

namespace platform {

// Where the mark goes: after the whole name ("notes.md.unreadable"), or
// before its extension, so that the kept file still opens as what it is
// ("outbox.unreadable.json").
enum class AsideName { afterName, beforeExtension };

// The names tried, in turn: `base` (the entry's own name when empty) with
// `mark` where `place` says, then with "-2", "-3" … after the mark. An empty
// mark numbers the base itself ("notes-kept.md", "notes-kept-2.md").
struct AsideNames {
    std::string_view mark = ".unreadable";
    AsideName place = AsideName::afterName;
    std::string_view base{};
};

struct MovedAside {
    int errorNumber = 0;  // 0 when moved; ENOENT when nothing was there; EEXIST when every name is taken
    std::string name;     // the name it has now
    explicit operator bool() const { return errorNumber == 0; }
};

// Moves the entry `name` of the folder (whatever it is) aside.
MovedAside moveAside(const OpenFolder& folder, std::string_view name, AsideName naming = AsideName::afterName);
MovedAside moveAside(const OpenFolder& folder, std::string_view name, const AsideNames& names);

}  // namespace platform
