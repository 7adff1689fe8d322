#pragma once
// A multi-dimensional array of numbers with a shape, strides and an element
// type, as models take and give them.
//
// An MLMultiArray is a reference: copies of the handle refer to the same array
// (the same memory), like an object shared by pointer. `sameArray` tells
// whether two handles are one array. Memory is either allocated by the array
// (contiguous, row-major, zero-filled) or supplied by the caller with its own
// strides and an optional release action, or borrowed from another array
// (a view, which keeps its source alive).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::ml {

enum class MLMultiArrayDataType : int { float32 = 65568, float16 = 65552, float64 = 65600, int32 = 131104 };

// Bytes per element: 2, 4, 8 or 4.
std::size_t elementSize(MLMultiArrayDataType type);
// "float32", "float16", "float64", "int32"; parse gives false for other text.
const char* dataTypeName(MLMultiArrayDataType type);
bool parseDataType(const std::string& text, MLMultiArrayDataType& type);

// IEEE half precision conversions (round to nearest even).
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t bits);

class MLMultiArray {
public:
    using Shape = std::vector<std::int64_t>;

    // An empty handle (no array). Most operations need a real array.
    MLMultiArray() = default;

    // A new contiguous row-major array, zero-filled. Throws MLError
    // (invalidArgument) for a negative dimension.
    MLMultiArray(Shape shape, MLMultiArrayDataType dataType);

    // An array over the caller's memory with the given strides (in elements).
    // `deallocator`, when set, is called with `data` when the last handle goes.
    // `keepAlive` is held as long as the array lives (for views).
    MLMultiArray(void* data, Shape shape, MLMultiArrayDataType dataType, Shape strides,
                 std::function<void(void*)> deallocator = {}, std::shared_ptr<void> keepAlive = {});

    // Row-major contiguous strides of a shape.
    static Shape contiguousStrides(const Shape& shape);

    explicit operator bool() const { return impl_ != nullptr; }
    bool sameArray(const MLMultiArray& other) const { return impl_ == other.impl_; }

    const Shape& shape() const;
    const Shape& strides() const;
    MLMultiArrayDataType dataType() const;
    // Number of logical elements (product of the shape; 1 for an empty shape).
    std::int64_t count() const;
    void* dataPointer() const;
    // Storage offset, in elements, of the element at a linear (row-major)
    // logical index.
    std::int64_t storageOffset(std::int64_t linearIndex) const;
    // Element by linear logical index, honouring the strides, converted
    // to/from double. Throws MLError (invalidArgument) when out of range.
    double value(std::int64_t linearIndex) const;
    void setValue(std::int64_t linearIndex, double value);
    // Element by multi-dimensional index.
    double valueAt(const Shape& index) const;
    void setValueAt(const Shape& index, double value);
    // The number of storage elements the strides reach (0 for a zero dimension).
    std::int64_t storageExtent() const;
    // Whether the strides are the contiguous row-major ones.
    bool isContiguous() const;
    // A holder that keeps this array's memory alive (for views over it).
    std::shared_ptr<void> retainer() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    const Impl& impl() const;
};

}  // namespace platform::ml
