#pragma once
// The boundary between platform_blas and its shared library.
namespace platform::blas {

struct BlasKernels {
    static constexpr int interfaceVersion = 1;
    static constexpr const char* libraryFileName = "libscribwell-blas.so";
    static constexpr const char* entryName = "scribwell_blas_kernels";

    // Row-major dgemm; the flags say whether A and B are transposed.
    void (*dgemm)(bool transposeA, bool transposeB, int m, int n, int k, double alpha, const double* a, int lda,
                  const double* b, int ldb, double beta, double* c, int ldc) = nullptr;
};

using BlasKernelsEntry = const BlasKernels* (*)(int interfaceVersion);

}  // namespace platform::blas
