#pragma once
// The forward discrete Fourier transform of real input, over FFTW, in
// single (`RealFFT`) or double (`RealFFTDouble`) precision.
//
// One instance plans the transform of one length once. The plan is read-only
// afterwards, so several threads may transform at once, each with a
// `Buffer` of its own (made by `makeBuffer`). The transform is unscaled:
// X[k] = sum over j of x[j] * e^(-2 pi i jk / n), for k = 0 ... n/2.
#include <cstdint>
#include <memory>

namespace brookvoice {

template <class T>
class BasicRealFFT {
public:
    // Working memory of one caller: `size()` real inputs and `size()/2 + 1`
    // complex outputs, stored as interleaved (real, imaginary) pairs.
    class Buffer {
    public:
        ~Buffer();
        Buffer(Buffer&&) noexcept;
        Buffer& operator=(Buffer&&) noexcept;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        T* input() { return input_; }
        const T* output() const { return output_; }

    private:
        friend class BasicRealFFT;
        Buffer(T* input, T* output) : input_(input), output_(output) {}
        T* input_ = nullptr;
        T* output_ = nullptr;
    };

    // Throws std::runtime_error "FFT setup failed for n=<n>" when the
    // transform cannot be planned (a length below 1 or beyond what the
    // library takes), and std::bad_alloc when memory runs out.
    explicit BasicRealFFT(std::int64_t n);
    ~BasicRealFFT();
    BasicRealFFT(const BasicRealFFT&) = delete;
    BasicRealFFT& operator=(const BasicRealFFT&) = delete;

    std::int64_t size() const { return n_; }
    Buffer makeBuffer() const;
    // Transforms the buffer's input into its output.
    void forward(Buffer& buffer) const;

private:
    std::int64_t n_;
    void* plan_ = nullptr;
};

using RealFFT = BasicRealFFT<float>;
using RealFFTDouble = BasicRealFFT<double>;

extern template class BasicRealFFT<float>;
extern template class BasicRealFFT<double>;

}  // namespace brookvoice
