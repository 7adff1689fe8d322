/*
 * Wraps FFTW's real-to-complex transform for float and double behind one class template. The
 * constructor makes a plan with temporary arrays, makeBuffer hands out aligned memory, and forward
 * runs the plan on a caller's buffer. A process-wide mutex covers making and destroying plans,
 * while transforms run without a lock. Each buffer owns its two arrays and frees them itself, so
 * it may outlive the transform that made it.
 */
#include "Brookvoice/Foundation/RealFFT.h"

#include <fftw3.h>

#include <climits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace brookvoice {

namespace {

// FFTW's planners are not thread-safe; executing a plan is.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Maps the element type to FFTW's matching function family, since the float and double libraries
// have separate names and plan types. Other element types have no definition and fail to compile.
template <class T>
struct Fftw;

template <>
struct Fftw<float> {
    using Plan = fftwf_plan;
    static float* allocReal(size_t n) { return fftwf_alloc_real(n); }
    // An FFTW complex value is two adjacent reals, so the result can be handled as interleaved T
    // values.
    static float* allocComplex(size_t n) { return reinterpret_cast<float*>(fftwf_alloc_complex(n)); }
    static void release(void* p) { fftwf_free(p); }
    static Plan plan(int n, float* in, float* out) {
        // FFTW_ESTIMATE picks a plan without timing trial runs, so planning is quick and leaves
        // the arrays' contents alone.
        return fftwf_plan_dft_r2c_1d(n, in, reinterpret_cast<fftwf_complex*>(out), FFTW_ESTIMATE);
    }
    static void destroy(void* plan) { fftwf_destroy_plan(static_cast<Plan>(plan)); }
    static void execute(void* plan, float* in, float* out) {
        fftwf_execute_dft_r2c(static_cast<Plan>(plan), in, reinterpret_cast<fftwf_complex*>(out));
    }
};

template <>
struct Fftw<double> {
    using Plan = fftw_plan;
    static double* allocReal(size_t n) { return fftw_alloc_real(n); }
    static double* allocComplex(size_t n) { return reinterpret_cast<double*>(fftw_alloc_complex(n)); }
    static void release(void* p) { fftw_free(p); }
    static Plan plan(int n, double* in, double* out) {
        return fftw_plan_dft_r2c_1d(n, in, reinterpret_cast<fftw_complex*>(out), FFTW_ESTIMATE);
    }
    static void destroy(void* plan) { fftw_destroy_plan(static_cast<Plan>(plan)); }
    static void execute(void* plan, double* in, double* out) {
        fftw_execute_dft_r2c(static_cast<Plan>(plan), in, reinterpret_cast<fftw_complex*>(out));
    }
};

template <class T>
void freeBuffers(T* input, T* output) {
    if (input) Fftw<T>::release(input);
    if (output) Fftw<T>::release(output);
}

template <class T>
std::pair<T*, T*> allocateBuffers(std::int64_t n) {
    T* input = Fftw<T>::allocReal(static_cast<size_t>(n));
    // Real input gives a conjugate-symmetric spectrum, so n/2 + 1 bins hold all of it: 257 for n =
    // 512, 3 for n = 5.
    T* output = Fftw<T>::allocComplex(static_cast<size_t>(n / 2 + 1));
    if (!input || !output) {
        // One of the two allocations may have succeeded and must be released before throwing.
        freeBuffers(input, output);
        throw std::bad_alloc();
    }
    return {input, output};
}

}  // namespace

template <class T>
BasicRealFFT<T>::Buffer::~Buffer() {
    freeBuffers(input_, output_);
}

template <class T>
BasicRealFFT<T>::Buffer::Buffer(Buffer&& other) noexcept : input_(other.input_), output_(other.output_) {
    // Clearing the source leaves each array with one owner. A moved-from buffer holds null
    // pointers and must not be transformed.
    other.input_ = other.output_ = nullptr;
}

template <class T>
typename BasicRealFFT<T>::Buffer& BasicRealFFT<T>::Buffer::operator=(Buffer&& other) noexcept {
    // Without this test a self-move would free the arrays and then keep pointers to them.
    if (this != &other) {
        freeBuffers(input_, output_);
        input_ = other.input_;
        output_ = other.output_;
        other.input_ = other.output_ = nullptr;
    }
    return *this;
}

template <class T>
BasicRealFFT<T>::BasicRealFFT(std::int64_t n) : n_(n) {
    // FFTW takes an int length; a longer one would be silently cut.
    if (n < 1 || n > INT_MAX) throw std::runtime_error("FFT setup failed for n=" + std::to_string(n));
    auto [input, output] = allocateBuffers<T>(n);
    {
        std::lock_guard lock(plannerMutex());
        plan_ = Fftw<T>::plan(static_cast<int>(n), input, output);
    }
    // The plan does not own these arrays, and forward supplies others. Freeing them before the
    // check below also covers a failed plan, because the destructor does not run when a
    // constructor throws.
    freeBuffers(input, output);
    if (!plan_) throw std::runtime_error("FFT setup failed for n=" + std::to_string(n));
}

template <class T>
BasicRealFFT<T>::~BasicRealFFT() {
    // Destroying a plan touches the planner's shared data, so it needs the same lock as making
    // one.
    std::lock_guard lock(plannerMutex());
    if (plan_) Fftw<T>::destroy(plan_);
}

template <class T>
typename BasicRealFFT<T>::Buffer BasicRealFFT<T>::makeBuffer() const {
    auto [input, output] = allocateBuffers<T>(n_);
    return Buffer(input, output);
}

// The buffer must come from an instance of the same length, because the plan assumes its own n and
// nothing here checks the arrays' sizes.
template <class T>
void BasicRealFFT<T>::forward(Buffer& buffer) const {
    // Buffers from FFTW's allocator share the plan's alignment, as the
    // new-array execute functions require.
    Fftw<T>::execute(plan_, buffer.input_, buffer.output_);
}

// The header declares these two instantiations extern, so the member code is generated here; a new
// element type needs an Fftw specialisation and a line here.
template class BasicRealFFT<float>;
template class BasicRealFFT<double>;

}  // namespace brookvoice
