#pragma once
// Double-precision matrix products through OpenBLAS, loaded (and its worker
// threads started) the first time a product is computed.
#include <stdexcept>

namespace platform::blas {

class BlasError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// C = alpha * op(A) * op(B) + beta * C for row-major matrices, as cblas_dgemm
// with CblasRowMajor: op(A) is m x k, op(B) is k x n, C is m x n. Throws
// BlasError when the library can't be loaded.
void dgemm(bool transposeA, bool transposeB, int m, int n, int k, double alpha, const double* a, int lda,
           const double* b, int ldb, double beta, double* c, int ldc);

}  // namespace platform::blas
