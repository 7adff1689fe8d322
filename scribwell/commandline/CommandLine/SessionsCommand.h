#pragma once
// `sessions`: the recordings of the root and what still needs doing to them.
#include <optional>
#include <ostream>
#include <string>

#include "scribwell/core/Sessions/SessionInventory.h"

namespace scribwell {

struct SessionsCommand {
    static constexpr const char* name = "sessions";
    static constexpr const char* abstract = "List recordings and what still needs doing to them.";

    std::optional<std::string> out;
    bool pending = false;

    void run(std::ostream& output) const;

    // A transcript, names or summary step is pending or deferred, or the
    // meeting's audio still waits for its archive.
    static bool hasWorkOutstanding(const SessionInventory::Item& item);
};

}  // namespace scribwell
