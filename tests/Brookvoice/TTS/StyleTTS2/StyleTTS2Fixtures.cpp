/*
 * Writes small generated models into a folder under the bundle names of the StyleTTS2 stages, with
 * outputs that can be worked out by hand. Token values, token counts and frame counts pass from
 * one body to the next, so a result at the end shows what the caller did between stages. Several
 * bodies assert on their inputs, which turns wrong padding, a wrong mask or swapped tensors into a
 * failed model call. The two builders with a fixed token width serve both the default bundles and
 * the bucket bundles.
 */
#include "tests/Brookvoice/TTS/StyleTTS2/StyleTTS2Fixtures.h"

#include <string>

#include "tests/Brookvoice/TTS/G2PFixtures.h"
#include "tests/Brookvoice/support/TinyModel.h"

namespace fs = std::filesystem;
using speechtest::TinyModel;
using g2ptest::range;

namespace styletest {

namespace {

TinyModel bert(std::int64_t P) {
    TinyModel m;
    m.inputs = {{"tokens", "int32", {1, P}}, {"attention_mask", "int32", {1, P}}};
    m.outputs = {{"bert_dur", "float32", {1, P, 8}}, {"d_en", "float32", {1, 3, P}}};
    // Padding must be zero tokens behind one unbroken run of ones in the mask. Tokens {5, 0, 7}
    // with mask {1, 0, 1} pass the first assertion, but n is 2 and the second one then finds a 0
    // at position 1.
    m.body =
        "assert bool((tokens * (1 - attention_mask) == 0).all())\n"
        "n = int(attention_mask.sum())\n"
        "assert bool((attention_mask[0, :n] == 1).all())\n"
        "x = tokens.float()\n"
        "return {\"bert_dur\": x.unsqueeze(2).repeat(1, 1, 8), \"d_en\": x.unsqueeze(1).repeat(1, 3, 1)}";
    return m;
}

TinyModel sampler(std::int64_t P) {
    TinyModel m;
    m.inputs = {{"noise_init", "float32", {1, 1, 256}},
                {"noises_aux", "float32", {4, 1, 1, 256}},
                {"embedding", "float32", {1, P, 8}},
                {"features", "float32", {1, 256}}};
    m.outputs = {{"s_pred", "float32", {1, 256}}};
    // Multiplying by 0.0 keeps noises_aux in the result without changing it. The embedding and
    // features have no influence, so the predicted style does not depend on the text.
    m.body = "return {\"s_pred\": noise_init.reshape(1, 256) + 0.0 * noises_aux.sum()}";
    return m;
}

}  // namespace

void writeBucketBundle(const fs::path& folder, std::int64_t bucket, bool isBert) {
    // The same number goes into the name and the token width, so the two agree.
    const std::string suffix = "_t" + std::to_string(bucket) + ".mlmodelc";
    if (isBert)
        bert(bucket).write(folder / ("bert_fp16" + suffix));
    else
        sampler(bucket).write(folder / ("fused_diffusion_sampler_fp16" + suffix));
}

void writeRepository(const fs::path& folder, bool buckets) {
    // One {min, max} pair per axis: the batch stays at 1 and the token axis may run from 1 to 300.
    const auto tokens = range({{1, 1}, {1, 300}});
    const auto frames = range({{1, 1}, {1, 4000}});

    TinyModel text;
    text.inputs = {{"tokens", "int32", {1, 2}, tokens}, {"input_lengths", "int32", {1}}, {"text_mask", "float32", {1, 2}, tokens}};
    text.outputs = {{"t_en", "float32", {1, 4, 2}, range({{1, 1}, {4, 4}, {1, 300}})}};
    // This stage takes unpadded tokens, and its mask is 0 for real tokens, the reverse of the bert
    // mask.
    text.body =
        "assert int(input_lengths[0]) == tokens.size(1)\n"
        "assert bool((text_mask == 0).all())\n"
        "return {\"t_en\": tokens.float().unsqueeze(1).repeat(1, 4, 1)}";
    text.write(folder / "text_encoder_fp16.mlmodelc");
    bert(57).write(folder / "bert_fp16.mlmodelc");

    TinyModel ref;
    ref.inputs = {{"mel", "float32", {1, 1, 80, 2}, range({{1, 1}, {1, 1}, {80, 80}, {1, 100000}})}};
    ref.outputs = {{"ref_s", "float32", {1, 256}}};
    ref.body = "return {\"ref_s\": torch.ones(1, 256) + 0.0 * mel.sum()}";
    ref.write(folder / "ref_encoder_fp16.mlmodelc");
    sampler(57).write(folder / "fused_diffusion_sampler_fp16.mlmodelc");

    TinyModel duration;
    duration.inputs = {{"d_en", "float32", {1, 3, 2}, range({{1, 1}, {3, 3}, {1, 300}})},
                       {"s", "float32", {1, 128}},
                       {"text_mask", "float32", {1, 2}, tokens}};
    duration.outputs = {{"d", "float32", {1, 2, 5}, range({{1, 1}, {1, 300}, {5, 5}})},
                        {"logits", "float32", {1, 2, 4}, range({{1, 1}, {1, 300}, {4, 4}})}};
    // Four zero logits per token give two frames, as 4 sigmoids of 0 sum to 4 x 0.5. The d output
    // is {1, N, 5} while the next stage reads {1, 5, F}, so the caller must transpose it and
    // spread it over the frames.
    duration.body =
        "N = d_en.size(2)\n"
        "return {\"d\": torch.ones(1, N, 5), \"logits\": torch.zeros(1, N, 4)}";
    duration.write(folder / "duration_predictor_fp16.mlmodelc");

    TinyModel f0n;
    f0n.inputs = {{"en", "float32", {1, 5, 2}, range({{1, 1}, {5, 5}, {1, 4000}})}, {"s", "float32", {1, 128}}};
    f0n.outputs = {{"a_f0", "float32", {1, 4}, range({{1, 1}, {1, 8000}})},
                   {"b_n", "float32", {1, 4}, range({{1, 1}, {1, 8000}})},
                   {"c_har", "float32", {1, 1, 2}, range({{1, 1}, {1, 1}, {1, 4000}})}};
    // Pitch is all zeros and energy all ones, so decoder_pre can tell them apart. Both carry two
    // values per frame.
    f0n.body =
        "F = en.size(2)\n"
        "return {\"a_f0\": torch.zeros(1, 2 * F), \"b_n\": torch.ones(1, 2 * F), \"c_har\": torch.zeros(1, 1, F)}";
    f0n.write(folder / "fused_f0n_har_source.mlmodelc");

    TinyModel pre;
    pre.inputs = {{"asr", "float32", {1, 4, 2}, range({{1, 1}, {4, 4}, {1, 4000}})},
                  {"f0_pred", "float32", {1, 4}, range({{1, 1}, {1, 8000}})},
                  {"n_pred", "float32", {1, 4}, range({{1, 1}, {1, 8000}})},
                  {"ref", "float32", {1, 128}}};
    pre.outputs = {{"x_pre", "float32", {1, 512, 4}, range({{1, 1}, {512, 512}, {1, 8000}})}};
    pre.body =
        "F = asr.size(2)\n"
        "assert f0_pred.size(1) == 2 * F and bool((n_pred == 1).all())\n"
        "return {\"x_pre\": torch.zeros(1, 512, 2 * F)}";
    pre.write(folder / "decoder_pre_fp16.mlmodelc");

    TinyModel up;
    up.inputs = {{"x_pre", "float32", {1, 512, 4}, range({{1, 1}, {512, 512}, {1, 8000}})},
                 {"ref", "float32", {1, 128}},
                 {"har_source", "float32", {1, 1, 2}, range({{1, 1}, {1, 1}, {1, 4000}})}};
    up.outputs = {{"audio", "float32", {1, 2}, range({{1, 1}, {1, 2000000}})}};
    // Four frames give 1250 samples. Every sample carries ref[0, 0], which makes the style blend
    // readable from the audio.
    up.body =
        "F = har_source.size(2)\n"
        "return {\"audio\": torch.ones(1, 300 * F + 50) * ref[0, 0] + 0.0 * x_pre.sum()}";
    up.write(folder / "decoder_upsample_fp16.mlmodelc");

    if (buckets)
        for (std::int64_t b : {64, 128, 256}) {
            writeBucketBundle(folder, b, true);
            writeBucketBundle(folder, b, false);
        }
}

}  // namespace styletest
