#pragma once
// The meetings of the recordings root that are not on the disk yet: a stop
// whose record and last audio wait in memory for room, or a start whose
// folder can't take its first files. The inventory lists only folders with
// a record; the window lists these beside them, from what each folder says
// of itself (FolderState), so that a meeting never seems lost while the
// disk is full. Reads only; run it off the main thread.
#include <filesystem>
#include <vector>

#include "scribwell/core/Sessions/SessionInventory.h"

namespace scribwell {

class UnwrittenMeetings {
public:
    using Item = SessionInventory::Item;

    // Items for the folders of `root` that no item of `listed` stands for
    // and that wait (FolderState waiting or starting), newest folder name
    // first. Each has its `unwritten` set, its title and start as its
    // manifest tells them, and no step done. `changing`, when given, gets
    // the folders whose state changes next by what is written inside them:
    // these, and those being recorded (a stop's record, or its wait for
    // room, shows there alone).
    static std::vector<Item> of(const std::filesystem::path& root, const std::vector<Item>& listed,
                                std::vector<std::filesystem::path>* changing = nullptr);
    // `extra` put among `items` (both newest folder name first), in order.
    static void merge(std::vector<Item>& items, std::vector<Item> extra);
};

}  // namespace scribwell
