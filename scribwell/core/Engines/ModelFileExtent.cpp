#include "scribwell/core/Engines/ModelFileExtent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/fs/OpenFolder.h"

namespace scribwell {
namespace {

using Kind = ModelFileExtent::Kind;

// A record that does not fit in the file, or a value no real model has.
struct RanOut {
    int64_t needed;  // where the record would end
    bool last = false;  // that record is the file's last: `needed` is its whole length
};
struct Malformed {};

// Reads records in order through a window of the file, never past what it
// held when opened.
class Cursor {
public:
    Cursor(const platform::OpenFile& file, int64_t size) : file_(file), size_(size) {}

    int64_t position() const { return position_; }
    int64_t size() const { return size_; }

    void read(void* into, size_t count) {
        const int64_t end = position_ + static_cast<int64_t>(count);
        if (end > size_) throw RanOut{end};
        auto* out = static_cast<char*>(into);
        while (count > 0) {
            if (position_ < windowStart_ || position_ >= windowStart_ + static_cast<int64_t>(window_.size())) fill();
            const size_t offset = static_cast<size_t>(position_ - windowStart_);
            const size_t n = std::min(count, window_.size() - offset);
            std::memcpy(out, window_.data() + offset, n);
            out += n;
            count -= n;
            position_ += static_cast<int64_t>(n);
        }
    }

    template <class T>
    T take() {
        T value;
        read(&value, sizeof value);
        return value;
    }

    void skip(int64_t count) {
        if (count < 0 || count > size_ - position_) throw RanOut{position_ + std::max<int64_t>(count, 0)};
        position_ += count;
    }

private:
    void fill() {
        const auto length = static_cast<size_t>(std::min<int64_t>(kWindow, size_ - position_));
        window_.resize(length);
        if (file_.readAllAt(window_.data(), length, static_cast<uint64_t>(position_)) != 0) throw Malformed{};
        windowStart_ = position_;
    }

    static constexpr int64_t kWindow = 1 << 16;
    const platform::OpenFile& file_;
    int64_t size_;
    int64_t position_ = 0;
    std::vector<char> window_;
    int64_t windowStart_ = 0;
};

// Elements per block and bytes per block of the tensor types models are
// stored in; nothing for a type not known here.
std::optional<std::pair<int64_t, int64_t>> blockOf(uint32_t type) {
    switch (type) {
    case 0: return std::pair<int64_t, int64_t>{1, 4};      // f32
    case 1: return std::pair<int64_t, int64_t>{1, 2};      // f16
    case 2: return std::pair<int64_t, int64_t>{32, 18};    // q4_0
    case 3: return std::pair<int64_t, int64_t>{32, 20};    // q4_1
    case 6: return std::pair<int64_t, int64_t>{32, 22};    // q5_0
    case 7: return std::pair<int64_t, int64_t>{32, 24};    // q5_1
    case 8: return std::pair<int64_t, int64_t>{32, 34};    // q8_0
    case 9: return std::pair<int64_t, int64_t>{32, 36};    // q8_1
    case 10: return std::pair<int64_t, int64_t>{256, 84};  // q2_k
    case 11: return std::pair<int64_t, int64_t>{256, 110};  // q3_k
    case 12: return std::pair<int64_t, int64_t>{256, 144};  // q4_k
    case 13: return std::pair<int64_t, int64_t>{256, 176};  // q5_k
    case 14: return std::pair<int64_t, int64_t>{256, 210};  // q6_k
    case 15: return std::pair<int64_t, int64_t>{256, 292};  // q8_k
    case 20: return std::pair<int64_t, int64_t>{32, 18};    // iq4_nl
    case 24: return std::pair<int64_t, int64_t>{1, 1};      // i8
    case 25: return std::pair<int64_t, int64_t>{1, 2};      // i16
    case 26: return std::pair<int64_t, int64_t>{1, 4};      // i32
    case 27: return std::pair<int64_t, int64_t>{1, 8};      // i64
    case 28: return std::pair<int64_t, int64_t>{1, 8};      // f64
    case 30: return std::pair<int64_t, int64_t>{1, 2};      // bf16
    default: return std::nullopt;
    }
}

// No real model has a tensor of more than four dimensions, nor one larger
// than the largest file a disk holds.
constexpr int kMaxDimensions = 4;
constexpr int64_t kMaxTensorBytes = int64_t(1) << 40;

int64_t tensorBytes(uint32_t type, const std::vector<int64_t>& dims) {
    const auto block = blockOf(type);
    if (!block || dims.empty()) throw Malformed{};
    int64_t elements = 1;
    for (const int64_t d : dims) {
        if (d <= 0 || d > kMaxTensorBytes || elements > kMaxTensorBytes / d) throw Malformed{};
        elements *= d;
    }
    // Rows are whole blocks.
    if (dims.front() % block->first != 0) throw Malformed{};
    const int64_t bytes = elements / block->first * block->second;
    if (bytes > kMaxTensorBytes) throw Malformed{};
    return bytes;
}

void within(int64_t value, int64_t low, int64_t high) {
    if (value < low || value > high) throw Malformed{};
}

// whisper.cpp's own format: the magic, eleven hyperparameters, the mel
// filters, the vocabulary, then tensor records to the end of the file, as
// many as the layers declare.
int64_t wholeWhisperModel(Cursor& in) {
    in.skip(4);  // magic
    int32_t h[11];
    in.read(h, sizeof h);
    const int32_t nVocab = h[0], audioCtx = h[1], audioState = h[2], audioHeads = h[3], audioLayers = h[4],
                  textCtx = h[5], textState = h[6], textHeads = h[7], textLayers = h[8], mels = h[9];
    within(nVocab, 1, 1 << 20);
    within(audioCtx, 1, 1 << 20);
    within(audioState, 1, 1 << 16);
    within(audioHeads, 1, 1 << 12);
    within(audioLayers, 1, 1024);
    within(textCtx, 1, 1 << 20);
    within(textState, 1, 1 << 16);
    within(textHeads, 1, 1 << 12);
    within(textLayers, 1, 1024);
    within(mels, 1, 1024);
    const auto filterMels = in.take<int32_t>();
    const auto filterBins = in.take<int32_t>();
    within(filterMels, 1, 1024);
    within(filterBins, 1, 1 << 14);
    in.skip(int64_t(filterMels) * filterBins * 4);
    const auto tokens = in.take<int32_t>();
    within(tokens, 0, 1 << 21);
    for (int32_t i = 0; i < tokens; ++i) {
        const auto length = in.take<uint32_t>();
        within(length, 0, 1 << 16);
        in.skip(length);
    }
    // Every tensor of the encoder and decoder, blocks included.
    const int64_t expected = 7 + int64_t(15) * audioLayers + 4 + int64_t(24) * textLayers;
    for (int64_t t = 0; t < expected; ++t) {
        // A file that ends between two records ends before its last one.
        if (in.position() == in.size()) throw RanOut{in.position() + 1};
        const auto dimensions = in.take<int32_t>();
        const auto nameLength = in.take<int32_t>();
        const auto type = in.take<int32_t>();
        within(dimensions, 1, kMaxDimensions);
        within(nameLength, 1, 256);
        within(type, 0, 255);
        std::vector<int64_t> dims;
        for (int32_t d = 0; d < dimensions; ++d) dims.push_back(in.take<int32_t>());
        const int64_t data = tensorBytes(static_cast<uint32_t>(type), dims);
        in.skip(nameLength);
        in.skip(data);
    }
    return in.position();
}

// GGUF, versions 2 and 3: the header, typed key-value pairs, the tensors'
// descriptions, then their data from an aligned offset on.
int64_t wholeGGUF(Cursor& in) {
    in.skip(4);  // magic
    const auto version = in.take<uint32_t>();
    if (version != 2 && version != 3) throw Malformed{};
    const auto tensors = in.take<uint64_t>();
    const auto pairs = in.take<uint64_t>();
    if (tensors > (1u << 20) || pairs > (1u << 20)) throw Malformed{};
    const auto text = [&](bool keep) {
        const auto length = in.take<uint64_t>();
        if (length > (1u << 20)) throw Malformed{};
        std::string value;
        if (keep) {
            value.resize(length);
            in.read(value.data(), length);
        } else {
            in.skip(static_cast<int64_t>(length));
        }
        return value;
    };
    const auto scalarBytes = [](uint32_t type) -> int64_t {
        switch (type) {
        case 0: case 1: case 7: return 1;  // u8, i8, bool
        case 2: case 3: return 2;          // u16, i16
        case 4: case 5: case 6: return 4;  // u32, i32, f32
        case 10: case 11: case 12: return 8;  // u64, i64, f64
        default: return 0;
        }
    };
    uint64_t alignment = 32;
    for (uint64_t p = 0; p < pairs; ++p) {
        const std::string key = text(true);
        const auto type = in.take<uint32_t>();
        if (type == 8) {
            text(false);
        } else if (type == 9) {
            const auto element = in.take<uint32_t>();
            const auto count = in.take<uint64_t>();
            if (count > (1u << 24)) throw Malformed{};
            if (element == 8) {
                for (uint64_t i = 0; i < count; ++i) text(false);
            } else if (const int64_t each = scalarBytes(element)) {
                in.skip(static_cast<int64_t>(count) * each);
            } else {
                throw Malformed{};  // nested arrays: no model has them
            }
        } else if (const int64_t each = scalarBytes(type)) {
            if (key == "general.alignment" && type == 4) {
                alignment = in.take<uint32_t>();
                if (alignment == 0 || alignment > 4096 || (alignment & (alignment - 1)) != 0) throw Malformed{};
            } else {
                in.skip(each);
            }
        } else {
            throw Malformed{};
        }
    }
    int64_t dataEnd = 0;
    for (uint64_t t = 0; t < tensors; ++t) {
        text(false);
        const auto dimensions = in.take<uint32_t>();
        within(dimensions, 1, kMaxDimensions);
        std::vector<int64_t> dims;
        for (uint32_t d = 0; d < dimensions; ++d) {
            const auto n = in.take<uint64_t>();
            if (n > uint64_t(kMaxTensorBytes)) throw Malformed{};
            dims.push_back(static_cast<int64_t>(n));
        }
        const auto type = in.take<uint32_t>();
        const auto offset = in.take<uint64_t>();
        if (offset > uint64_t(kMaxTensorBytes) || offset % alignment != 0) throw Malformed{};
        dataEnd = std::max(dataEnd, static_cast<int64_t>(offset) + tensorBytes(type, dims));
    }
    const auto a = static_cast<int64_t>(alignment);
    const int64_t dataStart = (in.position() + a - 1) / a * a;
    const int64_t end = dataStart + dataEnd;
    if (end > in.size()) throw RanOut{end, true};
    return end;
}

}  // namespace

ModelFileExtent ModelFileExtent::of(const std::filesystem::path& file) {
    ModelFileExtent extent;
    auto opened = platform::openRegularFile(file, std::numeric_limits<size_t>::max());
    if (!opened) return extent;
    extent.bytes = static_cast<int64_t>(opened.size());
    Cursor in(opened, extent.bytes);
    try {
        uint32_t magic = 0;
        Cursor(opened, extent.bytes).read(&magic, sizeof magic);
        int64_t end = 0;
        if (magic == 0x67676d6c)
            end = wholeWhisperModel(in);
        else if (magic == 0x46554747)  // "GGUF"
            end = wholeGGUF(in);
        else
            return extent;
        // A header that lays out more than any speech model holds is no
        // model's: the load check judges it.
        if (end > maxModelBytes) return extent;
        extent.kind = Kind::whole;
        extent.promised = end;
    } catch (const RanOut& r) {
        // Too short to tell even which format it is: nothing is known.
        if (extent.bytes < 4) return extent;
        // Nor is a promise no real model makes.
        if (r.needed > maxModelBytes) return extent;
        extent.kind = Kind::arriving;
        extent.promised = r.needed;
        extent.promisedWhole = r.last;
    } catch (const Malformed&) {
        extent.kind = Kind::unknown;
    }
    return extent;
}

}  // namespace scribwell
