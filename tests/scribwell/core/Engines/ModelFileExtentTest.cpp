// A model file's length as its own records tell it: cut anywhere, a Whisper
// or GGUF model is still arriving; whole, it is whole; a header no real model
// has is left for the load check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "scribwell/core/Engines/ModelFileExtent.h"
#include "scribwell/core/Engines/VerifiedModelStore.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;
using Extent = ModelFileExtent::Kind;

namespace {

template <class T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void putText(std::string& out, const std::string& text) {
    put<uint64_t>(out, text.size());
    out += text;
}

// A small GGUF model: a few typed pairs (an array of tokens among them), an
// f32 and a q8_0 tensor, its data from a 64-byte boundary on.
std::string smallGGUF() {
    std::string out = "GGUF";
    put<uint32_t>(out, 3);
    put<uint64_t>(out, 2);  // tensors
    put<uint64_t>(out, 3);  // pairs
    putText(out, "general.architecture");
    put<uint32_t>(out, 8);
    putText(out, "gigaam");
    putText(out, "general.alignment");
    put<uint32_t>(out, 4);
    put<uint32_t>(out, 64);
    putText(out, "tokenizer.tokens");
    put<uint32_t>(out, 9);
    put<uint32_t>(out, 8);
    put<uint64_t>(out, 3);
    for (const char* token : {"a", "bb", "ccc"}) putText(out, token);
    putText(out, "encoder.weight");
    put<uint32_t>(out, 2);
    put<uint64_t>(out, 4);
    put<uint64_t>(out, 2);
    put<uint32_t>(out, 0);  // f32: 32 bytes
    put<uint64_t>(out, 0);
    putText(out, "decoder.weight");
    put<uint32_t>(out, 1);
    put<uint64_t>(out, 64);
    put<uint32_t>(out, 8);   // q8_0: two blocks of 34 bytes
    put<uint64_t>(out, 64);  // the next boundary after the first tensor
    out.resize((out.size() + 63) / 64 * 64, '\0');
    out.append(64, 'x');
    out.append(68, 'y');
    return out;
}

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whatever the cut, a model cut short is arriving, and whole once every
// byte is back; a header no real model has is unknown.
TEST(ModelFileExtent, AModelCutAnywhereIsArrivingAndWholeOnceComplete) {
    testsupport::TempDir dir;
    testsupport::writeTinyWhisperModel(dir / "tiny.bin");
    const std::string whisper = readAll(dir / "tiny.bin");
    const std::string gguf = smallGGUF();

    for (const auto& [format, model] : {std::pair<const char*, std::string>{"ggml", whisper}, {"gguf", gguf}}) {
        SCOPED_TRACE(format);
        const fs::path file = dir / "model";
        write(file, model);
        const auto whole = ModelFileExtent::of(file);
        EXPECT_EQ(whole.kind, Extent::whole);
        EXPECT_EQ(whole.promised, static_cast<int64_t>(model.size()));
        // Cuts in the header, in the vocabulary or pairs, between and inside
        // tensor records, and one byte short of the end.
        for (const size_t cut : {size_t(4), size_t(10), size_t(60), model.size() / 7, model.size() / 3,
                                 model.size() / 2, model.size() - 1}) {
            SCOPED_TRACE(cut);
            write(file, model.substr(0, cut));
            const auto extent = ModelFileExtent::of(file);
            EXPECT_EQ(extent.kind, Extent::arriving);
            EXPECT_EQ(extent.bytes, static_cast<int64_t>(cut));
            EXPECT_GT(extent.promised, extent.bytes);
        }
    }

    // What no real model declares is not taken as a promise.
    struct Case {
        const char* what;
        std::string bytes;
    };
    const auto patched = [](std::string bytes, size_t at, int32_t value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    const std::vector<Case> unknown{
        {"not a model", std::string(5000, 'j')},
        {"an empty file", ""},
        {"three bytes of the magic", whisper.substr(0, 3)},
        {"an enormous vocabulary", patched(whisper.substr(0, 48), 4, 0x7fffffff)},
        {"no layers", patched(whisper, 20, 0)},
        {"a tensor of nine dimensions", [&] {
             // The first tensor record follows the header, the filters and
             // the vocabulary; its first field is the dimension count.
             std::string bytes = whisper;
             const size_t filters = 4 + 11 * 4 + 8 + 80 * 201 * 4;
             size_t at = filters + 4;
             for (int t = 0; t < 7; ++t) {
                 uint32_t length;
                 std::memcpy(&length, bytes.data() + at, 4);
                 at += 4 + length;
             }
             return patched(bytes, at, 9);
         }()},
        {"a GGUF of version 1", patched(gguf, 4, 1)},
        {"a GGUF with absurd counts", patched(gguf, 12, 0x7fffffff)},
    };
    for (const auto& c : unknown) {
        SCOPED_TRACE(c.what);
        write(dir / "odd", c.bytes);
        EXPECT_EQ(ModelFileExtent::of(dir / "odd").kind, Extent::unknown);
    }
    EXPECT_EQ(ModelFileExtent::of(dir / "nothing here").kind, Extent::unknown);
}

// A model with no check of its own (GigaAM's) is neither recorded nor
// refused while it arrives; once whole, it is used, and nothing was set
// aside on the way.
TEST(ModelFileExtent, AStoreLeavesAnArrivingModelInPlaceAndUsesItOnceWhole) {
    testsupport::TempDir dir;
    VerifiedModelStore store(dir / "models", {"gigaam", "model.gguf", "", "", 0, ""},
                             [](const std::string&, const fs::path&, const VerifiedModelStore::ProgressCallback&,
                                std::stop_token) -> VerifiedModelStore::DownloadFacts {
                                 throw std::runtime_error("no download here");
                             });
    fs::create_directories(store.directory());
    const std::string model = smallGGUF();
    write(store.modelFile(), model.substr(0, model.size() / 2));
    EXPECT_THROW(store.installedModel(), VerifiedModelStore::CheckUnavailable);
    EXPECT_EQ(store.state().kind, VerifiedModelStore::State::Kind::unchecked);
    EXPECT_FALSE(fs::exists(store.recordFile()));
    std::ofstream(store.modelFile(), std::ios::binary | std::ios::app) << model.substr(model.size() / 2);
    EXPECT_EQ(store.installedModel(), store.modelFile());
    EXPECT_EQ(store.state().kind, VerifiedModelStore::State::Kind::ready);
    EXPECT_TRUE(store.refusals().empty());
    EXPECT_EQ(readAll(store.modelFile()), model);
}

}  // namespace

namespace {
// A GGUF model whose one tensor is `bytes` of f32 data: its header, and as
// much of the data as `holding` asks.
std::string ggufPromising(int64_t bytes, size_t holding) {
    std::string out = "GGUF";
    put<uint32_t>(out, 3);
    put<uint64_t>(out, 1);  // tensors
    put<uint64_t>(out, 0);  // pairs
    putText(out, "encoder.weight");
    put<uint32_t>(out, 2);
    put<uint64_t>(out, 1000);
    put<uint64_t>(out, static_cast<uint64_t>(bytes / 4000));
    put<uint32_t>(out, 0);  // f32
    put<uint64_t>(out, 0);
    out.resize(holding, 'x');
    return out;
}

VerifiedModelStore checkedStore(const fs::path& dir, std::function<void()> check) {
    VerifiedModelStore store(dir / "models", {"gigaam", "model.gguf", "", "", 0, ""},
                             [](const std::string&, const fs::path&, const VerifiedModelStore::ProgressCallback&,
                                std::stop_token) -> VerifiedModelStore::DownloadFacts {
                                 throw std::runtime_error("no download here");
                             });
    if (check) store.setCheck([check](const fs::path&, std::stop_token) { check(); });
    fs::create_directories(store.directory());
    return store;
}

std::string unavailableText(const VerifiedModelStore& store) {
    try {
        store.installedModel();
    } catch (const VerifiedModelStore::CheckUnavailable& e) {
        return e.what();
    }
    return "judged";
}
}  // namespace

// A model cut short that nobody writes to any more and that has not changed
// for long will never be whole: it is called incomplete at once, with how
// much of what its header promises it holds and what to do, and left in
// place. One a writer still holds open is still being written, however old.
TEST(ModelFileExtent, AModelNobodyFinishesIsIncompleteAndOneBeingWrittenIsNot) {
    testsupport::TempDir dir;
    auto store = checkedStore(dir.path(), {});
    write(store.modelFile(), ggufPromising(1'600'000'000, 300'000));
    fs::last_write_time(store.modelFile(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    {
        // A copy going on: its writer holds the file.
        std::ofstream writer(store.modelFile(), std::ios::binary | std::ios::app);
        const std::string text = unavailableText(store);
        EXPECT_NE(text.find("still being written"), std::string::npos) << text;
    }
    fs::last_write_time(store.modelFile(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    const std::string text = unavailableText(store);
    EXPECT_NE(text.find("model.gguf is incomplete: it holds 300 kB of the 1.6 GB its header promises"), std::string::npos)
        << text;
    EXPECT_NE(text.find("30 days"), std::string::npos) << text;
    EXPECT_NE(text.find("Copy the whole model to " + store.modelFile().string() + " again"), std::string::npos) << text;
    EXPECT_EQ(store.state().kind, VerifiedModelStore::State::Kind::unchecked);
    EXPECT_TRUE(store.refusals().empty());
    EXPECT_TRUE(fs::exists(store.modelFile()));

    // Written to a moment ago and closed: more may still come.
    write(store.modelFile(), ggufPromising(1'600'000'000, 300'000));
    EXPECT_NE(unavailableText(store).find("still being written"), std::string::npos);
}

// A header that promises more than any speech model holds (107 GB) is no
// promise: nothing waits for the rest, and the load check judges the file.
TEST(ModelFileExtent, AHeaderPromisingMoreThanAnyModelIsJudgedAtOnce) {
    testsupport::TempDir dir;
    write(dir / "huge.gguf", ggufPromising(107'000'000'000, 300'000));
    EXPECT_EQ(ModelFileExtent::of(dir / "huge.gguf").kind, Extent::unknown);
    auto store = checkedStore(dir.path(), [] { throw std::runtime_error("the tensor data ends early"); });
    write(store.modelFile(), ggufPromising(107'000'000'000, 300'000));
    try {
        store.installedModel();
        ADD_FAILURE() << "a model that does not load was used";
    } catch (const VerifiedModelStore::Error& e) {
        EXPECT_EQ(e.kind(), VerifiedModelStore::Error::Kind::unusableModel);
        EXPECT_NE(std::string(e.what()).find("the tensor data ends early"), std::string::npos) << e.what();
    }
    // A model that does fit within what models hold is still waited for.
    write(dir / "large.gguf", ggufPromising(6'000'000'000, 300'000));
    const auto large = ModelFileExtent::of(dir / "large.gguf");
    EXPECT_EQ(large.kind, Extent::arriving);
    EXPECT_TRUE(large.promisedWhole);
}
