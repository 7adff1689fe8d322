#include "platform/fs/MoveAside.h"

#include <cerrno>

namespace platform {

namespace {
// Names tried before giving up: a folder holding this many kept copies of
// one file wants a person's look, not another.
constexpr int namesTried = 999;
}  // namespace

MovedAside moveAside(const OpenFolder& folder, std::string_view name, AsideName naming) {
    return moveAside(folder, name, AsideNames{.place = naming});
}

MovedAside moveAside(const OpenFolder& folder, std::string_view name, const AsideNames& names) {
    const std::string whole(name);
    const std::string base(names.base.empty() ? name : names.base);
    size_t dot = names.place == AsideName::beforeExtension ? base.rfind('.') : std::string::npos;
    // A leading dot starts a hidden name, not an extension.
    if (dot == 0) dot = std::string::npos;
    const std::string stem = base.substr(0, dot) + std::string(names.mark);
    const std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
    for (int n = 1; n <= namesTried; ++n) {
        const std::string target = stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + extension;
        const int err = folder.rename(whole, target, false);
        if (err == 0) return {0, target};
        if (err != EEXIST) return {err, {}};
    }
    return {EEXIST, {}};
}

}  // namespace platform
