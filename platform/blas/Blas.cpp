#include "platform/blas/Blas.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/blas/BlasKernels.h"
#include "platform/loader/BundledLibrary.h"

namespace platform::blas {

namespace {

const BlasKernels& kernels() {
    static std::mutex mutex;
    static const BlasKernels* loaded = nullptr;
    std::lock_guard lock(mutex);
    if (loaded) return *loaded;
    std::optional<std::filesystem::path> buildPath;
#ifdef SCRIBWELL_BLAS_LIBRARY_BUILD_PATH
    buildPath = std::filesystem::path(SCRIBWELL_BLAS_LIBRARY_BUILD_PATH);
#endif
    try {
        auto entry = reinterpret_cast<BlasKernelsEntry>(BundledLibrary::entry(
            BlasKernels::libraryFileName, BlasKernels::entryName, "the linear algebra library", buildPath));
        loaded = entry(BlasKernels::interfaceVersion);
    } catch (const BundledLibraryError& e) {
        throw BlasError(e.what());
    }
    if (!loaded || !loaded->dgemm)
        throw BlasError(std::string("Can't load the linear algebra library: ") + BlasKernels::libraryFileName +
                        " belongs to another version of the program; reinstall the program");
    return *loaded;
}

}  // namespace

void dgemm(bool transposeA, bool transposeB, int m, int n, int k, double alpha, const double* a, int lda,
           const double* b, int ldb, double beta, double* c, int ldc) {
    kernels().dgemm(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // namespace platform::blas
