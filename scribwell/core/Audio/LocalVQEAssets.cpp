#include "scribwell/core/Audio/LocalVQEAssets.h"

#include "platform/fs/Existence.h"
#include "platform/loader/BundledLibrary.h"
#include "scribwell/core/Audio/EchoCancellationError.h"
#include "scribwell/core/Config/Config.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

bool readableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && platform::mayRead(path);
}

// A text under the nested configuration path, nothing when absent or empty.
std::optional<fs::path> configuredPath(const Config::Object& config, const char* group, const char* key) {
    auto v = Config::value({group, key}, config);
    if (!v || !v->is_string() || v->get<std::string>().empty()) return std::nullopt;
    return Config::expandedPath(v->get<std::string>(), false);
}

}  // namespace

LocalVQEAssets::URLs LocalVQEAssets::resolve(const fs::path& library, const fs::path& model) {
    if (!readableFile(library)) throw EchoCancellationError::missingAsset(library);
    if (!readableFile(model)) throw EchoCancellationError::missingAsset(model);
    return {library, model};
}

LocalVQEAssets::URLs LocalVQEAssets::resolve() {
    const auto config = Config::load();
    std::optional<fs::path> library = configuredPath(config, "echo_cancellation", "library");
    std::optional<fs::path> model = configuredPath(config, "echo_cancellation", "model");
    // The library where the program's own libraries are (beside the
    // executable, or below its prefix where the install step puts them).
    if (!library) library = platform::BundledLibrary::program(std::string(libraryFileName));
    if (auto folder = platform::BundledLibrary::executableFolder(); folder && !model) {
        fs::path installedModel = *folder / ".." / SCRIBWELL_INSTALL_DATADIR / "scribwell" / "models" / modelFileName;
        if (readableFile(installedModel)) model = installedModel.lexically_normal();
    }
    // The build leaves the model beside the executable too.
    if (!model) model = platform::BundledLibrary::program(std::string(modelFileName));
    return resolve(library.value_or(fs::path(libraryFileName)), model.value_or(fs::path(modelFileName)));
}

}  // namespace scribwell
