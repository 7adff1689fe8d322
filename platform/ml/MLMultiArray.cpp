/*
 * Stores numbers in strided memory behind a shared handle, either allocated here or supplied by
 * the caller. Both constructors check the shape, fill an Impl and only then attach it to the
 * handle. Element access turns a linear or per-dimension index into an offset through the strides,
 * and `load` and `store` then convert between the element type and double. Strides and offsets
 * count elements, not bytes. Half floats are kept as raw 16-bit values and converted in software.
 */
#include "platform/ml/MLMultiArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/ml/MLError.h"

namespace platform::ml {

struct MLMultiArray::Impl {
    void* data = nullptr;
    Shape shape;
    Shape strides;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::int64_t count = 1;
    std::function<void(void*)> deallocator;
    std::shared_ptr<void> keepAlive;

    // Runs when the last handle or retainer is gone. `keepAlive` is released after this body, so
    // an owner held there still exists while the deallocator works. A deallocator that was set is
    // called even when the data is null.
    ~Impl() {
        if (deallocator) deallocator(data);
    }
};

std::size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32: return 4;
    }
    return 4;
}

const char* dataTypeName(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float32: return "float32";
    case MLMultiArrayDataType::float16: return "float16";
    case MLMultiArrayDataType::float64: return "float64";
    case MLMultiArrayDataType::int32: return "int32";
    }
    return "float32";
}

// Matches the exact, case-sensitive names that dataTypeName gives, and leaves `type` untouched
// when nothing matches.
bool parseDataType(const std::string& text, MLMultiArrayDataType& type) {
    for (auto candidate : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16,
                           MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
        if (text == dataTypeName(candidate)) {
            type = candidate;
            return true;
        }
    }
    return false;
}

// Rounds to the nearest half, with ties going to the even neighbour. For 1.0 the exponent 127
// becomes 15 and the mantissa is 0, which gives 0x3c00.
std::uint16_t floatToHalf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t exponent = (bits >> 23) & 0xffu;
    std::uint32_t mantissa = bits & 0x7fffffu;
    if (exponent == 0xff) {  // infinity or NaN
        // The added 0x200 bit keeps a NaN a NaN: a mantissa of 1 shifted right by 13 is 0, which
        // would otherwise read as infinity.
        return static_cast<std::uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
    }
    const int e = static_cast<int>(exponent) - 127 + 15;
    if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);  // overflow to infinity
    if (e <= 0) {
        // Such values lie below 2^-25, half of the smallest half-precision number, so they round
        // to zero with their sign kept.
        if (e < -10) return static_cast<std::uint16_t>(sign);  // underflow to zero
        // Subnormal halves have no implied leading 1, so it is made explicit before shifting. For
        // 2^-24, e is -9 and the shift 23, and 0x800000 becomes 1, the smallest subnormal.
        mantissa |= 0x800000u;
        const int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
    const std::uint32_t remainder = mantissa & 0x1fffu;
    // The carry is intended: 65520 gives 0x7bff with a remainder of exactly 0x1000, and since
    // 0x7bff is odd it rounds up to 0x7c00, infinity.
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent
    return static_cast<std::uint16_t>(sign | half);
}

// Exact for finite values, since a float has room for each half-precision number.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts until the leading 1 reaches bit 10 and lowers the exponent to match. For
            // 0x0001 that takes ten shifts, e ends at 9, and the exponent field 103 stands for
            // 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float result;
    std::memcpy(&result, &bits, 4);
    return result;
}

// Row-major, with the last dimension adjacent in memory: {2, 3, 4} gives {12, 4, 1}. A zero
// dimension counts as 1, so the strides before it do not collapse to 0.
MLMultiArray::Shape MLMultiArray::contiguousStrides(const Shape& shape) {
    Shape strides(shape.size(), 1);
    std::int64_t running = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = running;
        running *= std::max<std::int64_t>(shape[i], 1);
    }
    return strides;
}

namespace {

std::int64_t productOf(const MLMultiArray::Shape& shape) {
    std::int64_t n = 1;
    for (auto d : shape) {
        if (d < 0) throw MLError(MLErrorCode::invalidArgument, "A multi-array dimension is negative.");
        // Tested by division before multiplying, because signed overflow is undefined. A shape
        // without dimensions gives 1, a single element, and a zero dimension makes the count 0.
        if (d > 0 && n > std::numeric_limits<std::int64_t>::max() / d)
            throw MLError(MLErrorCode::invalidArgument, "A multi-array shape is too large.");
        n *= d;
    }
    return n;
}

}  // namespace

MLMultiArray::MLMultiArray(Shape shape, MLMultiArrayDataType dataType) {
    const std::int64_t n = productOf(shape);
    auto impl = std::make_shared<Impl>();
    // The widest element takes 8 bytes, so this bound keeps the byte count below from overflowing.
    if (n > std::numeric_limits<std::int64_t>::max() / 8)
        throw MLError(MLErrorCode::invalidArgument, "A multi-array shape is too large.");
    // Asks for at least one element, because calloc may return null for zero bytes and an empty
    // array would then look like a failed allocation.
    const std::size_t bytes = static_cast<std::size_t>(std::max<std::int64_t>(n, 1)) * elementSize(dataType);
    impl->data = std::calloc(1, bytes);
    if (!impl->data) throw MLError(MLErrorCode::invalidArgument, "Cannot allocate a multi-array.");
    impl->deallocator = [](void* p) { std::free(p); };
    // Must come before `shape` is moved away on the next line.
    impl->strides = contiguousStrides(shape);
    impl->shape = std::move(shape);
    impl->dataType = dataType;
    impl->count = n;
    impl_ = std::move(impl);
}

// Wraps the caller's memory without copying it. Its size cannot be checked here, so the caller
// must provide at least `storageExtent` elements. If a check throws, the deallocator has not run
// and the memory remains the caller's to release.
MLMultiArray::MLMultiArray(void* data, Shape shape, MLMultiArrayDataType dataType, Shape strides,
                           std::function<void(void*)> deallocator, std::shared_ptr<void> keepAlive) {
    if (strides.size() != shape.size())
        throw MLError(MLErrorCode::invalidArgument, "The strides do not match the shape.");
    const std::int64_t n = productOf(shape);
    // A stride of 0 is allowed and makes every index along that dimension reach the same element.
    for (auto s : strides)
        if (s < 0) throw MLError(MLErrorCode::invalidArgument, "A multi-array stride is negative.");
    if (!data && n > 0) throw MLError(MLErrorCode::invalidArgument, "A multi-array needs memory.");
    auto impl = std::make_shared<Impl>();
    impl->data = data;
    impl->shape = std::move(shape);
    impl->strides = std::move(strides);
    impl->dataType = dataType;
    impl->count = n;
    impl->deallocator = std::move(deallocator);
    impl->keepAlive = std::move(keepAlive);
    impl_ = std::move(impl);
}

// The accessors go through here, so using an empty handle throws an MLError instead of following a
// null pointer.
const MLMultiArray::Impl& MLMultiArray::impl() const {
    if (!impl_) throw MLError(MLErrorCode::invalidArgument, "The multi-array handle is empty.");
    return *impl_;
}

const MLMultiArray::Shape& MLMultiArray::shape() const { return impl().shape; }
const MLMultiArray::Shape& MLMultiArray::strides() const { return impl().strides; }
MLMultiArrayDataType MLMultiArray::dataType() const { return impl().dataType; }
std::int64_t MLMultiArray::count() const { return impl().count; }
void* MLMultiArray::dataPointer() const { return impl().data; }
// Points at the Impl, not at the elements, so it serves to keep the memory alive and not to read
// it. An empty handle gives a null pointer here and does not throw.
std::shared_ptr<void> MLMultiArray::retainer() const { return impl_; }

// Counts the elements from the first to the last one reached, gaps included: shape {2, 3} with
// strides {4, 1} spans 1*4 + 2*1 + 1 = 7 although it holds 6. The early return for empty arrays
// avoids the factor -1 of a zero dimension.
std::int64_t MLMultiArray::storageExtent() const {
    const auto& i = impl();
    if (i.count == 0) return 0;
    std::int64_t last = 0;
    for (std::size_t d = 0; d < i.shape.size(); ++d) last += (i.shape[d] - 1) * i.strides[d];
    return last + 1;
}

// Compares strides exactly, so {1, 3} with strides {5, 1} counts as not contiguous, although the
// first stride is never stepped.
bool MLMultiArray::isContiguous() const { return impl().strides == contiguousStrides(impl().shape); }

// Peels off indices from the last dimension, as row-major order needs. With shape {2, 3} and
// strides {4, 1}, index 5 gives 2*1, then 1*4, so offset 6. The range check also rejects arrays
// with no elements, which keeps the remainder from dividing by zero.
std::int64_t MLMultiArray::storageOffset(std::int64_t linearIndex) const {
    const auto& i = impl();
    if (linearIndex < 0 || linearIndex >= i.count)
        throw MLError(MLErrorCode::invalidArgument,
                      "Index " + std::to_string(linearIndex) + " is outside a multi-array of " +
                          std::to_string(i.count) + " elements.");
    std::int64_t offset = 0;
    for (std::size_t d = i.shape.size(); d-- > 0;) {
        offset += (linearIndex % i.shape[d]) * i.strides[d];
        linearIndex /= i.shape[d];
    }
    return offset;
}

namespace {

double load(const void* base, MLMultiArrayDataType type, std::int64_t offset) {
    switch (type) {
    case MLMultiArrayDataType::float32: return static_cast<const float*>(base)[offset];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(base)[offset];
    case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(base)[offset];
    case MLMultiArrayDataType::float16: return halfToFloat(static_cast<const std::uint16_t*>(base)[offset]);
    }
    return 0;
}

void store(void* base, MLMultiArrayDataType type, std::int64_t offset, double value) {
    switch (type) {
    case MLMultiArrayDataType::float32: static_cast<float*>(base)[offset] = static_cast<float>(value); break;
    case MLMultiArrayDataType::float64: static_cast<double*>(base)[offset] = value; break;
    case MLMultiArrayDataType::int32:
        // Cuts the fraction towards zero, so 2.9 stores 2 and -2.9 stores -2. The cut value must
        // fit in 32 bits, since the conversion is undefined otherwise.
        static_cast<std::int32_t*>(base)[offset] = static_cast<std::int32_t>(value);
        break;
    case MLMultiArrayDataType::float16:
        // Rounds twice, first to float and then to half.
        static_cast<std::uint16_t*>(base)[offset] = floatToHalf(static_cast<float>(value));
        break;
    }
}

}  // namespace

double MLMultiArray::value(std::int64_t linearIndex) const {
    return load(impl().data, impl().dataType, storageOffset(linearIndex));
}

void MLMultiArray::setValue(std::int64_t linearIndex, double value) {
    store(impl().data, impl().dataType, storageOffset(linearIndex), value);
}

namespace {

// Checks each index against its own dimension, so {0, 3} is refused in shape {2, 3} even though
// the array has an element at linear position 3. An array without dimensions takes an empty index
// and gives offset 0.
std::int64_t offsetOf(const MLMultiArray& array, const MLMultiArray::Shape& index) {
    const auto& shape = array.shape();
    if (index.size() != shape.size())
        throw MLError(MLErrorCode::invalidArgument, "The index has the wrong number of dimensions.");
    std::int64_t offset = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (index[d] < 0 || index[d] >= shape[d])
            throw MLError(MLErrorCode::invalidArgument, "The index is outside the multi-array.");
        offset += index[d] * array.strides()[d];
    }
    return offset;
}

}  // namespace

double MLMultiArray::valueAt(const Shape& index) const {
    return load(impl().data, impl().dataType, offsetOf(*this, index));
}

// The write goes to the shared memory, so it shows through each handle to this array, including
// one held by a feature value or a state.
void MLMultiArray::setValueAt(const Shape& index, double value) {
    store(impl().data, impl().dataType, offsetOf(*this, index), value);
}

}  // namespace platform::ml
