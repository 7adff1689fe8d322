/*
 * Forwards matrix products to the function table of the bundled library, asked for on each call,
 * and turns a failure to load it into BlasError, so callers need not know the loader's error type.
 */
#include "platform/blas/Blas.h"

#include "platform/blas/BlasKernels.h"
#include "platform/loader/BundledLibrary.h"

namespace platform::blas {

namespace {

const BlasKernels& kernels() {
    try {
        return BundledLibrary::table<BlasKernels>("the linear algebra library");
    } catch (const BundledLibraryError& e) {
        throw BlasError(e.what());
    }
}

}  // namespace

void dgemm(bool transposeA, bool transposeB, int m, int n, int k, double alpha, const double* a, int lda,
           const double* b, int ldb, double beta, double* c, int ldc) {
    kernels().dgemm(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // namespace platform::blas
