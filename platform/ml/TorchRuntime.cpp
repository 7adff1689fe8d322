#include "platform/ml/TorchRuntime.h"

#include <mutex>

#include "platform/loader/BundledLibrary.h"
#include "platform/ml/MLError.h"

namespace platform::ml {

const TorchRuntime& TorchRuntime::shared() {
    static std::mutex mutex;
    static const TorchRuntime* runtime = nullptr;
    std::lock_guard lock(mutex);
    if (runtime) return *runtime;
    std::optional<std::filesystem::path> buildPath;
#ifdef SCRIBWELL_TORCH_LIBRARY_BUILD_PATH
    buildPath = std::filesystem::path(SCRIBWELL_TORCH_LIBRARY_BUILD_PATH);
#endif
    try {
        auto entry = reinterpret_cast<TorchRuntimeEntry>(
            BundledLibrary::entry(libraryFileName, entryName, "the model runtime", buildPath));
        runtime = entry(interfaceVersion);
    } catch (const BundledLibraryError& e) {
        throw MLError(MLErrorCode::io, std::string(e.what()) + ".");
    }
    if (!runtime)
        throw MLError(MLErrorCode::io, std::string("The model runtime library ") + libraryFileName +
                                           " belongs to another version of the program; reinstall the program.");
    return *runtime;
}

}  // namespace platform::ml
