// The only code that links OpenBLAS (libscribwell-blas.so).
#include <cblas.h>

#include "platform/blas/BlasKernels.h"

namespace {

void rowMajorDgemm(bool transposeA, bool transposeB, int m, int n, int k, double alpha, const double* a, int lda,
                   const double* b, int ldb, double beta, double* c, int ldc) {
    // m, n and k are the sizes after transposition, as CBLAS expects them too.
    cblas_dgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n,
                k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // namespace

// Exported unmangled, so it can be found by name; another interface version gets null instead of a
// table it might misread.
extern "C" __attribute__((visibility("default"))) const platform::blas::BlasKernels* scribwell_blas_kernels(
    int interfaceVersion) {
    // Static, so the pointer stays valid while the library is loaded.
    static const platform::blas::BlasKernels kernels{rowMajorDgemm};
    return interfaceVersion == platform::blas::BlasKernels::interfaceVersion ? &kernels : nullptr;
}
