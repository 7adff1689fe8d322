#pragma once
// What a model file's own structure says of its length. A download that
// resumes (`curl -C -`, `wget -c`) or a copy made in two sittings closes the
// file between its halves; what decides whether it is whole is then not who
// holds it, but what it holds: a ggml or GGUF model lays out, from its
// header on, every record up to its last byte. A file whose records run
// past its end is still arriving; one whose header no real model has is
// left for the load check to judge.
//
// Only records are read (the header, the vocabulary, each tensor's
// description), never the tensors' data, and every count and length is
// held to what a real model declares before anything is walked or sized.
#include <cstdint>
#include <filesystem>

namespace scribwell {

struct ModelFileExtent {
    enum class Kind {
        // Its records end within the file.
        whole,
        // Its records run past the file's end: more is to come.
        arriving,
        // Not a model format known here, a header no real model declares, or
        // a file that could not be read: the load check judges it.
        unknown,
    };
    // The most a model file's records may lay out: the largest speech model
    // the engines run, unquantised, holds about 6 GB. A header that
    // promises more is not a model's, however far its records reach.
    static constexpr int64_t maxModelBytes = int64_t(16) << 30;

    Kind kind = Kind::unknown;
    // What the file holds.
    int64_t bytes = 0;
    // `whole`: where its records end. `arriving`: the least it must hold to
    // be whole, as far as its records tell (more may follow them).
    int64_t promised = 0;
    // `arriving`: `promised` is the whole length its records lay out, not
    // only the least.
    bool promisedWhole = false;

    static ModelFileExtent of(const std::filesystem::path& file);
};

}  // namespace scribwell
