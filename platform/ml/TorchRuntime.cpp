/*
 * Hands out the model runtime through the bundled-library loader, and turns that loader's failure
 * into the MLError callers expect.
 */
#include "platform/ml/TorchRuntime.h"

#include "platform/loader/BundledLibrary.h"
#include "platform/ml/MLError.h"

namespace platform::ml {

const TorchRuntime& TorchRuntime::shared() {
    try {
        return BundledLibrary::table<TorchRuntime>("the model runtime");
    } catch (const BundledLibraryError& e) {
        throw MLError(MLErrorCode::io, std::string(e.what()) + ".");
    }
}

}  // namespace platform::ml
