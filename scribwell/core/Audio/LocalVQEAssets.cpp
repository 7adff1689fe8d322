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
    if (auto folder = platform::BundledLibrary::executableFolder()) {
        // Where the install step puts them below the prefix ("lib64" or a multiarch folder on
        // some systems, not always "lib").
        fs::path installedLibrary = *folder / ".." / SCRIBWELL_INSTALL_LIBDIR / "scribwell" / libraryFileName;
        fs::path installedModel = *folder / ".." / SCRIBWELL_INSTALL_DATADIR / "scribwell" / "models" / modelFileName;
        if (!library && readableFile(installedLibrary)) library = installedLibrary.lexically_normal();
        if (!model && readableFile(installedModel)) model = installedModel.lexically_normal();
    }
#ifdef SCRIBWELL_ECHO_LIBRARY_BUILD_PATH
    if (!library) library = fs::path(SCRIBWELL_ECHO_LIBRARY_BUILD_PATH);
#endif
#ifdef SCRIBWELL_ECHO_MODEL_SOURCE_PATH
    if (!model) model = fs::path(SCRIBWELL_ECHO_MODEL_SOURCE_PATH);
#endif
    return resolve(library.value_or(fs::path(libraryFileName)), model.value_or(fs::path(modelFileName)));
}

}  // namespace scribwell
