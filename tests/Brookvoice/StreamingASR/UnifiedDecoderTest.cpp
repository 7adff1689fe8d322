// The unified family's greedy transducer decoder on two tiny scripted
// models: the per-frame token limit, probabilities, frame numbers, state
// carried between calls and kept through a failed call.
#include <gtest/gtest.h>

#include "Brookvoice/StreamingASR/UnifiedRnntDecoder.h"
#include "platform/ml/MLError.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Emission = UnifiedRnntDecoder::Emission;

// A model that keeps the inputs of every prediction it makes.
class Recorded : public InferenceModel {
public:
    explicit Recorded(std::shared_ptr<InferenceModel> inner) : inner_(std::move(inner)) {}
    std::set<std::string> inputNames() const override { return inner_->inputNames(); }
    std::shared_ptr<platform::ml::MLFeatureProvider> prediction(
        const platform::ml::MLFeatureProvider& input, const platform::ml::MLPredictionOptions& options) const override {
        std::map<std::string, MLMultiArray> seen;
        for (const auto& name : input.featureNames()) seen.emplace(name, input.featureValue(name)->multiArrayValue());
        calls.push_back(std::move(seen));
        return inner_->prediction(input, options);
    }
    mutable std::vector<std::map<std::string, MLMultiArray>> calls;

private:
    std::shared_ptr<InferenceModel> inner_;
};

// The prediction network counts the tokens fed to it (blank aside) in its
// hidden state and shows the count in its output. The joint network reads
// the frame's mark and that count: frame 2 always answers 7, frame 4 answers
// 8 once ten tokens came before, frame 3 answers 5 before any token; frame 99
// has no answer at all.
struct Models {
    testsupport::TempDir dir;
    std::shared_ptr<Recorded> decoder, joint;

    explicit Models(bool tokenProb = true) {
        const std::vector<std::int64_t> state{2, 1, 640};
        speechtest::TinyModel prediction;
        prediction.inputs = {{"targets", "int32", {1, 1}}, {"target_length", "int32", {1}}, {"h_in", "float32", state},
                             {"c_in", "float32", state}};
        prediction.outputs = {{"decoder", "float32", {1, 4, 1}}, {"h_out", "float32", state}, {"c_out", "float32", state}};
        prediction.body = "h = h_in.clone()\n"
                          "if int(targets[0, 0]) != 1024:\n"
                          "    h[0, 0, 0] = h[0, 0, 0] + 1.0\n"
                          "dec = torch.zeros(1, 4, 1)\n"
                          "dec[0, 0, 0] = h[0, 0, 0]\n"
                          "return {\"decoder\": dec, \"h_out\": h, \"c_out\": c_in.clone()}";
        speechtest::TinyModel decision;
        decision.inputs = {{"encoder_step", "float32", {1, 2, 1}}, {"decoder_step", "float32", {1, 4, 1}}};
        decision.outputs = {{"token_id", "int32", {1}}};
        if (tokenProb) decision.outputs.push_back({"token_prob", "float32", {1}});
        decision.body = "g = int(torch.round(encoder_step[0, 0, 0]))\n"
                        "nn = int(torch.round(decoder_step[0, 0, 0]))\n"
                        "tok = 1024\n"
                        "if g == 2:\n"
                        "    tok = 7\n"
                        "if g == 4 and nn == 10:\n"
                        "    tok = 8\n"
                        "if g == 3 and nn == 0:\n"
                        "    tok = 5\n"
                        "out: Dict[str, Tensor] = {}\n"
                        "if g != 99:\n"
                        "    out[\"token_id\"] = (torch.zeros(1) + tok).int()\n";
        if (tokenProb) decision.body += "out[\"token_prob\"] = torch.zeros(1) + 0.75\n";
        decision.body += "return out";
        decoder = std::make_shared<Recorded>(InferenceModel::load(prediction.write(dir / "decoder.mlmodelc")));
        joint = std::make_shared<Recorded>(InferenceModel::load(decision.write(dir / "joint.mlmodelc")));
    }
    UnifiedRnntDecoder make() const { return UnifiedRnntDecoder(decoder, joint, UnifiedConfig::withChunk(13, 13)); }
};

// Encoder output [1, 2, frames] whose frame t carries the mark marks[t].
MLMultiArray encoded(const std::vector<float>& marks) {
    MLMultiArray array({1, 2, static_cast<std::int64_t>(marks.size())}, MLMultiArrayDataType::float32);
    for (std::size_t t = 0; t < marks.size(); ++t) array.setValueAt({0, 0, static_cast<std::int64_t>(t)}, marks[t]);
    return array;
}

std::vector<Emission> sevensThenEight(float prob) {
    std::vector<Emission> out(10, Emission{7, 2, prob});
    out.push_back({8, 4, prob});
    return out;
}

TEST(UnifiedRnntDecoder, TenTokensAFrameAtMostAndTheDecoderRunsOnlyAfterOne) {
    Models models;
    auto decoder = models.make();
    const auto frames = encoded({0, 1, 2, 3, 4, 5});
    // Frame 2 would go on answering 7: it stops at ten and frame 4 follows.
    EXPECT_EQ(decoder.decode(frames, {0, 6}, 0), sevensThenEight(0.75f));
    EXPECT_EQ(models.decoder->calls.size(), 12u);  // once to begin, once per token
    EXPECT_EQ(models.joint->calls.size(), 16u);    // once per blank frame, once per token, once to end frame 4
    EXPECT_EQ(decoder.lastToken(), 8);

    // An empty range still runs the prediction network once, and changes nothing.
    EXPECT_TRUE(decoder.decode(frames, {3, 3}, 0).empty());
    EXPECT_EQ(models.decoder->calls.size(), 13u);
    EXPECT_EQ(models.decoder->calls.back().at("targets").value(0), 8);
    EXPECT_EQ(decoder.lastToken(), 8);

    // After a reset the network is fed the blank 1024 with all-zero states.
    decoder.reset();
    EXPECT_TRUE(decoder.decode(frames, {0, 0}, 0).empty());
    const auto& first = models.decoder->calls.back();
    EXPECT_EQ(first.at("targets").value(0), 1024);
    EXPECT_EQ(first.at("target_length").value(0), 1);
    for (const char* state : {"h_in", "c_in"}) {
        const auto& array = first.at(state);
        EXPECT_EQ(array.shape(), (MLMultiArray::Shape{2, 1, 640}));
        for (std::int64_t i = 0; i < array.count(); ++i) ASSERT_EQ(array.value(i), 0.0) << state << " " << i;
    }
}

TEST(UnifiedRnntDecoder, FramesProbabilitiesAndPiecesOfAStream) {
    struct Case {
        const char* what;
        bool tokenProb;
        std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
        std::int64_t offset;
        std::vector<Emission> expected;
    };
    const Case cases[] = {
        {"one call", true, {{0, 6}}, 0, sevensThenEight(0.75f)},
        {"two calls", true, {{0, 3}, {3, 6}}, 0, sevensThenEight(0.75f)},
        {"three calls, one empty", true, {{0, 2}, {2, 2}, {2, 6}}, 0, sevensThenEight(0.75f)},
        {"no probability output", false, {{0, 6}}, 0, sevensThenEight(0.0f)},
        {"local frame 3 at offset 100", true, {{3, 4}}, 100, {{5, 103, 0.75f}}},
    };
    for (const auto& c : cases) {
        Models models(c.tokenProb);
        auto decoder = models.make();
        const auto frames = encoded({0, 1, 2, 3, 4, 5});
        std::vector<Emission> emissions;
        for (const auto& piece : c.pieces) {
            auto more = decoder.decode(frames, piece, c.offset);
            emissions.insert(emissions.end(), more.begin(), more.end());
        }
        EXPECT_EQ(emissions, c.expected) << c.what;
    }
}

// A call that fails (the joint network's prediction fails on the frame
// marked 99) loses what it found and leaves the stored token and states as they
// were, so the stream goes on as if it had not been made.
TEST(UnifiedRnntDecoder, AFailedCallLeavesTheStateAsItWas) {
    Models models;
    auto decoder = models.make();
    const auto frames = encoded({0, 1, 2, 3, 4, 5});
    EXPECT_EQ(decoder.decode(frames, {0, 3}, 0).size(), 10u);
    EXPECT_THROW(decoder.decode(encoded({2, 99}), {0, 2}, 0), platform::ml::MLError);
    EXPECT_EQ(decoder.lastToken(), 7);
    EXPECT_EQ(decoder.decode(frames, {3, 6}, 0), (std::vector<Emission>{{8, 4, 0.75f}}));
}

}  // namespace
