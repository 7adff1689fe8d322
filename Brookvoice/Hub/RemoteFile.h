#pragma once
#include <cstdint>
#include <string>

namespace brookvoice {

// One file of a repository listing.
struct RemoteFile {
    // From the repository root, "/"-separated, as the hub gives it.
    std::string path;
    // Bytes; -1 when the listing gave no integer size.
    int64_t size = -1;

    bool operator==(const RemoteFile&) const = default;
};

}  // namespace brookvoice
