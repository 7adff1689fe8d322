// The PocketTTS building blocks: constants, the tokenizer, constant tensors
// and voice files, name discovery, text preparation, seeded noise and cloned
// voice files.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>

#include "Brookvoice/TTS/PocketTTS/PocketTtsConstants.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsLayerKeys.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsMimiKeys.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsVoiceCloner.h"
#include "Brookvoice/TTS/PocketTTS/SeededRNG.h"
#include "Brookvoice/TTS/PocketTTS/SentencePieceTokenizer.h"
#include "tests/Brookvoice/TTS/PocketTTS/PocketTtsFixtures.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace brookvoice;
using Loader = PocketTtsConstantsLoader;
using ParseKind = SentencePieceProto::ParseError::Kind;
using Synth = PocketTtsSynthesizer;

namespace {

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

using pockettest::caught;

// The bytes of a literal, embedded zeros included.
template <std::size_t N>
std::string b(const char (&literal)[N]) {
    // Building from a plain pointer would stop at the first zero byte. The array size keeps such
    // bytes, and N - 1 drops only the literal's own terminator.
    return std::string(literal, N - 1);
}

// The braces matter: with parentheses the statement would declare a variable named bytes instead
// of parsing. Input that parses without an error makes `caught` throw, so the test still fails.
ParseKind parseError(const std::string& bytes) {
    return caught<SentencePieceProto::ParseError>([&] { SentencePieceTokenizer{bytes}; }).kind();
}

// Ids in the expectations are positions in the given list.
SentencePieceTokenizer tokenizer(const std::vector<std::pair<std::string, float>>& pieces) {
    return SentencePieceTokenizer(pockettest::tokenizerModel(pieces));
}

// Gives a braced list a type, and keeps its commas inside parentheses so that the test macros
// don't split it into several arguments.
std::vector<std::int64_t> ids(std::initializer_list<std::int64_t> list) { return list; }

}  // namespace

// Raw names are matched exactly: a wrong case, a missing "_24l" or the enumerator's own spelling
// yields no value rather than a near match.
TEST(PocketTtsConstants, LanguagesPlacementsAndErrors) {
    EXPECT_FALSE(pocket_tts::languageFromRaw("french"));
    EXPECT_FALSE(pocket_tts::languageFromRaw("English"));
    EXPECT_EQ(pocket_tts::languageFromRaw("french_24l"), PocketTtsLanguage::french24L);
    EXPECT_EQ(pocket_tts::transformerLayers(PocketTtsLanguage::spanish24L), 24);
    EXPECT_EQ(pocket_tts::transformerLayers(PocketTtsLanguage::german), 6);
    EXPECT_EQ(pocket_tts::repoSubdirectory(PocketTtsLanguage::spanish24L), "v2.1/spanish_24l");
    EXPECT_EQ(pocket_tts::allLanguages.back(), PocketTtsLanguage::spanish24L);
    EXPECT_FALSE(pocket_tts::placementFromRaw("aneState"));
    EXPECT_EQ(pocket_tts::placementFromRaw("ane-state"), PocketTtsModelPlacement::aneState);
    // The argument is inserted into a fixed sentence, so a message that is already a full phrase
    // reads oddly; the expectation pins that exact text.
    EXPECT_EQ(PocketTTSError::modelNotFound("PocketTTS model not initialized").errorDescription(),
              "Model PocketTTS model not initialized not found");
    EXPECT_EQ(PocketTTSError::processingFailed("").errorDescription(), "Processing failed: ");
    EXPECT_EQ(PocketTTSError::corruptedModel("x").errorDescription(), "Model x is corrupted");
    EXPECT_EQ(PocketTTSError::downloadFailed("x").errorDescription(), "Download failed: x");
}

TEST(SentencePieceReader, VarintsWireTypesAndRecords) {
    // Ten bytes whose last is 0x01 set bit 63; a tenth byte 0x81 is invalid.
    std::string tenBytes(9, '\x80');
    tenBytes += '\x01';
    // The offset is both input and output: it starts at the varint and ends just past it, here
    // after ten bytes.
    std::size_t offset = 0;
    EXPECT_EQ(SentencePieceProto::readVarint(tenBytes, offset, tenBytes.size()), std::uint64_t(1) << 63);
    EXPECT_EQ(offset, 10u);
    std::string overlong(9, '\x80');
    overlong += '\x81';
    offset = 0;
    EXPECT_EQ(caught<SentencePieceProto::ParseError>(
                  [&] { SentencePieceProto::readVarint(overlong, offset, overlong.size()); })
                  .kind(),
              ParseKind::invalidData);

    // No bytes at all is a valid model with no pieces, not a parse error.
    EXPECT_TRUE(SentencePieceTokenizer(std::string()).pieces().empty());
    // A record whose varint runs past its own end, though the file goes on.
    EXPECT_EQ(parseError(b("\x0A\x02\x18\x80\x08\x01")), ParseKind::unexpectedEnd);
    // Five bytes are announced but four follow, and the text inside is one short as well. The
    // literal is split because "ab" would otherwise be read as part of the hex escape.
    EXPECT_EQ(parseError(b("\x0A\x05\x0A\x03" "ab")), ParseKind::unexpectedEnd);
    EXPECT_EQ(parseError(b("\x1B")), ParseKind::invalidData);           // group start at top level
    EXPECT_EQ(parseError(b("\x0A\x01\x1B")), ParseKind::invalidData);   // … and inside a record
    // The lengths are all correct here; only the text byte FF is wrong, as it can't occur in
    // UTF-8.
    EXPECT_EQ(parseError(b("\x0A\x03\x0A\x01\xFF")), ParseKind::invalidUtf8);
    // A score needs four bytes, and the record ends after two.
    EXPECT_EQ(parseError(b("\x0A\x03\x15\x00\x00")), ParseKind::unexpectedEnd);

    // Records without a text or without a score; a field given twice keeps the later value.
    const SentencePieceTokenizer t(b("\x0A\x00\x0A\x03\x0A\x01x\x0A\x06\x0A\x01y\x0A\x01z"));
    // The bytes hold an empty record, one with "x" and one with "y" then "z". The empty record
    // still counts as a piece, otherwise the ids of all later ones would shift.
    ASSERT_EQ(t.pieces().size(), 3u);
    EXPECT_EQ(t.pieces()[0].piece, "");
    EXPECT_EQ(t.pieces()[1].piece, "x");
    EXPECT_EQ(t.pieces()[1].score, 0.0f);
    EXPECT_EQ(t.pieces()[2].piece, "z");
}

TEST(SentencePieceTokenizer, ViterbiSearchAndFallback) {
    // Three segmentations of "▁ab" score -3: the one with the longest last piece wins.
    const auto ties = tokenizer({{"\u2581", -1}, {"a", -1}, {"b", -1}, {"\u2581ab", -3}, {"ab", -2}});
    // The length is in characters: "▁ab" has three, though it takes five bytes in UTF-8.
    EXPECT_EQ(ties.maxPieceLength(), 3);
    // The candidates are -1 - 1 - 1, -1 - 2 and -3. The encoder puts the marker in front of the
    // text itself, so "ab" can match the piece "▁ab" with id 3.
    EXPECT_EQ(ties.encode("ab"), ids({3}));

    // Ids here are 0 for the marker, 1 for a, 2 and 3 for the two entries of b, 4 for é and 5 for
    // xy.
    const auto t = tokenizer({{"\u2581", -1}, {"a", -1}, {"b", -5}, {"b", -0.5}, {"\u00E9", -1}, {"xy", -9}});
    EXPECT_TRUE(t.encode("").empty());
    // Two pieces with one text: the later id (and score) is used.
    EXPECT_EQ(t.encode("b"), ids({0, 3}));
    // The space turns into a marker and another is put in front, hence two ids 0.
    EXPECT_EQ(t.encode(" "), ids({0, 0}));
    // A decomposed é finds the precomposed piece.
    EXPECT_EQ(t.encode("e\u0301"), ids({0, 4}));
    // "q" has no piece: the whole text falls back to characters and q is dropped.
    EXPECT_EQ(t.encode("aqb"), ids({0, 1, 3}));
}

// The files are checked in a fixed order: start embedding, embedding table, tokenizer, then the
// optional tensor. Each step repairs one file so that the next error comes to light, which makes
// the order of the steps part of the test.
TEST(PocketTtsConstantsLoader, ConstantTensorSizes) {
    testsupport::TempDir dir;
    const fs::path root = dir.path() / "english", c = root / "constants_bin";
    // 124 bytes are 31 floats, one short of the 32 required.
    writeFile(c / "bos_emb.bin", std::string(124, '\0'));
    auto small = caught<Loader::LoadError>([&] { Loader::load(root); });
    EXPECT_EQ(small.kind(), Loader::LoadError::Kind::invalidSize);
    EXPECT_EQ(small.text(), "bos_emb");
    EXPECT_EQ(small.expected(), 32);
    EXPECT_EQ(small.actual(), 31);

    // 130 bytes are 32 floats and two spare bytes. The remainder is ignored, so the error moves on
    // to the table, which does not exist yet.
    writeFile(c / "bos_emb.bin", std::string(130, '\0'));
    EXPECT_EQ(caught<Loader::LoadError>([&] { Loader::load(root); }).text(), "text_embed_table");
    // An empty table is reported against 1024, the size of a single row, since the load does not
    // know how many rows to expect.
    writeFile(c / "text_embed_table.bin", "");
    auto empty = caught<Loader::LoadError>([&] { Loader::load(root); });
    EXPECT_EQ(empty.expected(), 1024);
    EXPECT_EQ(empty.actual(), 0);
    writeFile(c / "text_embed_table.bin", std::string(4096, '\0'));
    EXPECT_EQ(caught<Loader::LoadError>([&] { Loader::load(root); }).text(), "tokenizer.model");
    // A lone group-start tag is an error of the parser; the loader has to report it as its own
    // kind instead of letting the parse error through.
    writeFile(c / "tokenizer.model", "\x1B");
    EXPECT_EQ(caught<Loader::LoadError>([&] { Loader::load(root); }).kind(),
              Loader::LoadError::Kind::tokenizerLoadFailed);
    // The tokenizer has 76 pieces and the table only one row, yet the load succeeds: the two
    // counts are not compared.
    writeFile(c / "tokenizer.model", pockettest::tokenizerModel(pockettest::packPieces()));
    const auto bundle = Loader::load(root);
    EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
    EXPECT_EQ(bundle.textEmbedTable.size(), 1024u);
    EXPECT_FALSE(bundle.bosBeforeVoice);
    // This tensor may be absent, but once present it must have the right size; 4000 bytes give
    // only 1000 floats.
    writeFile(c / "bos_before_voice.bin", std::string(4000, '\0'));
    EXPECT_EQ(caught<Loader::LoadError>([&] { Loader::load(root); }).text(), "bos_before_voice");
}

TEST(PocketTtsConstantsLoader, SafetensorsHeaders) {
    using pockettest::Tensor;
    // Data for eight floats and for one 64-bit integer, matching the shapes [2, 4] or [8] and [1]
    // used below.
    const std::string f32(32, '\0'), i64(8, '\0');
    struct Case {
        std::string name, bytes, message;
        Loader::LoadError::Kind kind;
    };
    std::string huge(8, '\0');
    huge[7] = '\x80';  // header length 2^63
    // Only the lowest byte of the length is written, so the header passed in must be shorter than
    // 256 bytes.
    const auto raw = [](const std::string& header, const std::string& data) {
        std::string out(8, '\0');
        out[0] = char(header.size());
        return out + header + data;
    };
    // The header claims 92 bytes of data where the file holds 32.
    const std::string lying = raw(R"({"t":{"dtype":"F32","shape":[8],"data_offsets":[0,92]}})", f32);
    // The length says 0x40 = 64 bytes, but only the two bytes of "{}" follow.
    std::string overflow(8, '\0');
    overflow[0] = '\x40';
    overflow += "{}";
    // The cases go from the outside in: the eight-byte length, the header's extent, each tensor's
    // span, then the JSON itself. Seven bytes are too few even for the length.
    const std::vector<Case> cases{
        {"too small", "1234567", "v.safetensors: too small", Loader::LoadError::Kind::invalidSize},
        {"huge header", huge, "v.safetensors: header length 9223372036854775808 exceeds Int.max",
         Loader::LoadError::Kind::invalidSize},
        {"header overflow", overflow, "v.safetensors: header overflow", Loader::LoadError::Kind::invalidSize},
        {"lying offsets", lying, "v.safetensors: tensor 't' overflows file", Loader::LoadError::Kind::invalidSize},
        {"negative span", raw(R"({"t":{"dtype":"F32","shape":[8],"data_offsets":[8,0]}})", f32),
         "v.safetensors: negative span for 't'", Loader::LoadError::Kind::invalidSize},
        {"not json", b("\x03\0\0\0\0\0\0\0{{{"), "v.safetensors: header JSON parse failed: ",
         Loader::LoadError::Kind::malformed},
        {"not an object", b("\x02\0\0\0\0\0\0\0[]"), "v.safetensors: header is not a JSON object",
         Loader::LoadError::Kind::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = caught<Loader::LoadError>([&] { Loader::parseSafetensors(c.bytes, "v"); });
        EXPECT_EQ(error.kind(), c.kind);
        // Only the start is compared, because the JSON library's own wording follows the colon in
        // the parse failure.
        EXPECT_TRUE(error.text().starts_with(c.message)) << error.text();
    }
    // The written header also has a "__metadata__" entry, and a result of exactly two shows that
    // it is not taken for a tensor.
    const auto valid = Loader::parseSafetensors(pockettest::safetensors({{"a", "F32", {2, 4}, f32}, {"b", "I64", {1}, i64}}), "v");
    ASSERT_EQ(valid.size(), 2u);
    EXPECT_EQ(valid.at("b").byteCount, 8);
    EXPECT_EQ(valid.at("a").shape, (std::vector<std::int64_t>{2, 4}));
}

TEST(PocketTtsConstantsLoader, VoiceSnapshots) {
    testsupport::TempDir dir;
    const fs::path root = dir.path();
    // One cache row: 2 * 1 * 1 * 16 * 64 = 2048 floats of four bytes. The dtype can be changed
    // while shape and data stay the same, so a failure can only come from the dtype.
    const auto cache = [](std::int64_t layer, std::string dtype = "F32") {
        return pockettest::Tensor{"transformer.layers." + std::to_string(layer) + ".self_attn/cache", dtype,
                                  {2, 1, 1, 16, 64}, std::string(2048 * 4, '\0')};
    };
    // The first byte is the lowest one, so the offset reads as 7. The data stays eight bytes long
    // even when another dtype is named.
    const auto offset = [](std::int64_t layer, std::string dtype = "I64") {
        std::string bytes(8, '\0');
        bytes[0] = 7;
        return pockettest::Tensor{"transformer.layers." + std::to_string(layer) + ".self_attn/offset", dtype, {1}, bytes};
    };
    // Each call overwrites the same voice "v", so the cases do not build on one another.
    const auto voiceError = [&](std::vector<pockettest::Tensor> tensors) {
        writeFile(root / "constants_bin" / "v.safetensors", pockettest::safetensors(tensors));
        return caught<Loader::LoadError>([&] { Loader::loadVoice("v", root); });
    };
    // Two near misses: a layer that is not a number and a name that goes on after "cache". Neither
    // may count as a layer.
    EXPECT_EQ(voiceError({{"transformer.layers.x.self_attn/cache", "F32", {1}, "abcd"},
                          {"transformer.layers.0.self_attn/cache.more", "F32", {1}, "abcd"}})
                  .text(),
              "v.safetensors: no transformer.layers.*.self_attn/cache entries");
    // Three layers are present, so the indices should be 0 to 2. Finding 3 instead of 2 puts the
    // gap at 2, while the reported actual value is the number of layers.
    auto gap = voiceError({cache(0), cache(1), cache(3), offset(0), offset(1), offset(3)});
    EXPECT_EQ(gap.text(), "v.safetensors: layer indices not contiguous (gap at 2)");
    EXPECT_EQ(gap.actual(), 3);
    // Each layer needs both tensors; the message lists both sets of indices so that the odd one
    // out can be seen.
    EXPECT_EQ(voiceError({cache(0), cache(1), offset(0)}).text(),
              "v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])");
    EXPECT_EQ(voiceError({cache(0), offset(0, "I32")}).text(),
              "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)");
    EXPECT_EQ(voiceError({cache(0, "F16"), offset(0)}).text(), "v.safetensors: layer 0 cache dtype F16 (want F32)");

    // Layers, rows and offset are all different numbers (2, 3, 42), so a mix-up of any two would
    // show below.
    writeFile(root / "constants_bin" / "v.safetensors", pockettest::voiceFile(2, 3, 42));
    // Punctuation is cleaned away; a name of punctuation alone is refused.
    const auto voice = Loader::loadVoice("v!", root);
    ASSERT_TRUE(voice.cacheSnapshot);
    // A voice from a snapshot has no audio prompt: the cache already stands for it, so both prompt
    // fields stay empty.
    EXPECT_EQ(voice.promptLength, 0);
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 3);
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 2u);
    EXPECT_EQ(voice.cacheSnapshot->layers[1].offset, 42);
    EXPECT_EQ(voice.cacheSnapshot->layers[1].cache.size(), 3u * 2048);
    // Cleaning leaves nothing of this name, so no path is tried. The message keeps the name as it
    // was given, not the emptied one.
    auto invalid = caught<Loader::LoadError>([&] { Loader::loadVoice("?!", root); });
    EXPECT_EQ(invalid.kind(), Loader::LoadError::Kind::fileNotFound);
    EXPECT_EQ(invalid.text(), "invalid voice name: ?!");
}

namespace {

speechtest::TinyFeature feature(std::string name, std::vector<std::int64_t> shape) {
    return {std::move(name), "float32", std::move(shape)};
}

// The model is loaded only for its description. Its body returns no outputs, so discovery can work
// from nothing but names and shapes.
std::shared_ptr<platform::ml::MLModel> describedModel(const fs::path& folder, std::vector<speechtest::TinyFeature> inputs,
                                                      std::vector<speechtest::TinyFeature> outputs) {
    speechtest::TinyModel m;
    m.inputs = std::move(inputs);
    m.outputs = std::move(outputs);
    m.body = "out: Dict[str, Tensor] = {}\nreturn out";
    return platform::ml::MLModel::load(m.write(folder));
}

}  // namespace

TEST(PocketTtsLayerKeys, DiscoveryByShapeAndNumber) {
    testsupport::TempDir dir;
    const std::vector<std::int64_t> cacheShape{2, 1, 512, 16, 64};
    std::vector<speechtest::TinyFeature> outputs;
    // The numbers are out of order and reach two digits. Sorting as text would put 11 before 3, so
    // only a numeric sort gives the expected list.
    for (int n : {11, 1, 3, 5, 7, 9}) outputs.push_back(feature("new_cache_" + std::to_string(n) + "_x", cacheShape));
    for (int n : {12, 2, 4, 6, 8, 10}) outputs.push_back(feature("pos" + std::to_string(n), {1}));
    outputs.push_back(feature("hidden", {1, 1, 1024}));
    // A copy, because the list without the end-of-speech output is needed again further down.
    auto withEos = outputs;
    withEos.push_back(feature("logit", {1, 1, 1}));
    const auto in = std::vector<speechtest::TinyFeature>{feature("x", {1})};

    const auto flowlm = describedModel(dir.path() / "f.mlmodelc", in, withEos);
    const auto keys = PocketTtsLayerKeys::discover(*flowlm, PocketTtsLayerKeys::ModelKind::flowlm, 6, "flowlm_step");
    EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1_x", "new_cache_3_x", "new_cache_5_x",
                                                        "new_cache_7_x", "new_cache_9_x", "new_cache_11_x"}));
    EXPECT_EQ(keys.positionKeys.front(), "pos2");
    // In text order "pos12" would come before "pos2"; last place shows that positions are sorted
    // by number too.
    EXPECT_EQ(keys.positionKeys.back(), "pos12");
    EXPECT_EQ(keys.transformerOut, "hidden");
    EXPECT_EQ(keys.eosLogit, "logit");
    // Caches of the combined shape hold keys and values together, so there is no separate list of
    // value caches.
    EXPECT_FALSE(keys.vCacheKeys);
    // The same model read as a prefill model: the hidden and logit outputs exist but are not
    // reported, since that kind does not need them.
    const auto cond = PocketTtsLayerKeys::discover(*flowlm, PocketTtsLayerKeys::ModelKind::cond, 6, "cond_prefill");
    EXPECT_FALSE(cond.transformerOut);
    EXPECT_FALSE(cond.eosLogit);

    const auto noEos = describedModel(dir.path() / "n.mlmodelc", in, outputs);
    auto missing = caught<PocketTtsLayerKeys::DiscoveryError>(
        [&] { PocketTtsLayerKeys::discover(*noEos, PocketTtsLayerKeys::ModelKind::flowlm, 6, "flowlm_step"); });
    EXPECT_STREQ(missing.what(), "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
    // The layer count must match exactly; a surplus cache is an error and is not cut off.
    auto positions = caught<PocketTtsLayerKeys::DiscoveryError>(
        [&] { PocketTtsLayerKeys::discover(*flowlm, PocketTtsLayerKeys::ModelKind::cond, 5, "m"); });
    EXPECT_STREQ(positions.what(), "PocketTTS layer-key discovery on m: expected 5 cache outputs, found 6");
    // The first eleven outputs are the six caches and five positions. This leaves out pos10 and
    // the hidden output.
    const auto fivePositions =
        describedModel(dir.path() / "p.mlmodelc", in,
                       std::vector<speechtest::TinyFeature>(outputs.begin(), outputs.begin() + 11));
    EXPECT_STREQ(caught<PocketTtsLayerKeys::DiscoveryError>([&] {
                     PocketTtsLayerKeys::discover(*fivePositions, PocketTtsLayerKeys::ModelKind::cond, 6, "m");
                 }).what(),
                 "PocketTTS layer-key discovery on m: 6 cache outputs but 5 position outputs");
    // No cache at all counts as a shape mismatch, the same kind as a wrong number of caches.
    const auto empty = describedModel(dir.path() / "e.mlmodelc", in, {feature("y", {3})});
    EXPECT_EQ(caught<PocketTtsLayerKeys::DiscoveryError>([&] {
                  PocketTtsLayerKeys::discover(*empty, PocketTtsLayerKeys::ModelKind::cond, 6, "m");
              }).kind(),
              PocketTtsLayerKeys::DiscoveryError::Kind::shapeMismatch);

    // Names that yield a number come first in numeric order, and the others follow alphabetically.
    std::vector<std::string> names{"zeta", "new_cache_3_a", "alpha", "new_cache_1_b"};
    PocketTtsLayerKeys::sortByKey(names, &PocketTtsLayerKeys::cacheLayerIndex);
    EXPECT_EQ(names, (std::vector<std::string>{"new_cache_1_b", "new_cache_3_a", "alpha", "zeta"}));
    // Leading zeros are dropped, and digits count only at the very end of the name.
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("out007"), 7);
    EXPECT_FALSE(PocketTtsLayerKeys::trailingNumber("out7a"));

    // The split layout needs no model to inspect: its names follow a fixed pattern and are made
    // from the layer count alone.
    const auto ane = PocketTtsLayerKeys::aneKeys(2, PocketTtsLayerKeys::ModelKind::flowlm);
    EXPECT_EQ(ane.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(*ane.vCacheKeys, (std::vector<std::string>{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(ane.positionKeys, (std::vector<std::string>{"new_position0", "new_position1"}));
    EXPECT_EQ(ane.transformerOut, "transformer_out");
    EXPECT_EQ(ane.eosLogit, "is_eos");
}

TEST(PocketTtsMimiKeys, StatePairing) {
    testsupport::TempDir dir;
    // Both res states share one shape, so shape alone can't pair them; the order of the outputs
    // has to decide. They are listed as 20 before 9 to tell numeric order from list order and from
    // text order.
    const auto model = describedModel(
        dir.path() / "m.mlmodelc",
        {feature("latent", {1, 32}), feature("res0_conv0_prev", {1, 8, 2}), feature("res1_conv0_prev", {1, 8, 2}),
         feature("attn0_offset", {1}), feature("extra_input", {1, 3})},
        {feature("audio", {1, 1, 1920}), feature("out_20", {1, 8, 2}), feature("out_9", {1, 8, 2}),
         feature("attn0_offset", {2})});
    const auto keys = PocketTtsMimiKeys::discover(*model);
    EXPECT_EQ(keys.audioOutput, "audio");
    ASSERT_EQ(keys.stateMapping.size(), 3u);
    // Canonical order: attn0_offset (paired with its own name, whatever the shape), then res0, res1.
    EXPECT_EQ(keys.stateMapping[0].input, "attn0_offset");
    EXPECT_EQ(keys.stateMapping[0].output, "attn0_offset");
    // The first res state takes the lowest output number, 9. Compared as text, "out_20" would have
    // come first and swapped the two states.
    EXPECT_EQ(keys.stateMapping[1].output, "out_9");
    EXPECT_EQ(keys.stateMapping[2].output, "out_20");
    EXPECT_FALSE(keys.stateShapes.count("latent"));
    // This input has no output of its shape and is missing from the mapping, yet its shape is
    // still recorded. The latent is no state and appears in neither.
    EXPECT_TRUE(keys.stateShapes.count("extra_input"));

    // The audio output is present here, so the error can only concern the state input without a
    // partner.
    const auto unmatched = describedModel(dir.path() / "u.mlmodelc", {feature("conv0_prev", {1, 512, 6})},
                                          {feature("audio", {1, 1, 1920})});
    EXPECT_STREQ(caught<PocketTtsMimiKeys::DiscoveryError>([&] { PocketTtsMimiKeys::discover(*unmatched); }).what(),
                 "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'conv0_prev'");
    // No output has the audio shape [1, 1, 1920], and a model without sound is refused.
    const auto silent = describedModel(dir.path() / "s.mlmodelc", {feature("latent", {1, 32})}, {feature("y", {1})});
    EXPECT_EQ(caught<PocketTtsMimiKeys::DiscoveryError>([&] { PocketTtsMimiKeys::discover(*silent); }).kind(),
              PocketTtsMimiKeys::DiscoveryError::Kind::missingAudioOutput);
}

TEST(PocketTtsTextPreparation, SentencesClausesAndWords) {
    using L = PocketTtsLanguage;
    struct Case {
        std::string text;
        L language;
        std::vector<std::string> sentences;
    };
    // The abbreviation list depends on the language: "Mme." ends a sentence in English but not in
    // French, while "Dr." ends none in either. Decimal points and initials don't cut, and each
    // mark of "?!" ends a sentence of its own.
    const std::vector<Case> cases{
        {"Dr. Smith arrived. He sat down.", L::english, {"Dr. Smith arrived.", "He sat down."}},
        {"Dr. Smith arrived. He sat down.", L::french24L, {"Dr. Smith arrived.", "He sat down."}},
        {"Mme. Dupont arrived.", L::english, {"Mme.", "Dupont arrived."}},
        {"Mme. Dupont arrived.", L::french24L, {"Mme. Dupont arrived."}},
        {"It costs 3.50 today.", L::english, {"It costs 3.50 today."}},
        {"J. R. Smith spoke.", L::english, {"J. R. Smith spoke."}},
        {"Really?! Yes.", L::english, {"Really?", "!", "Yes."}},
        {"  trailing words  ", L::english, {"trailing words"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Synth::splitSentences(c.text, c.language), c.sentences) << c.text;
    // A comma between digits is part of the number. The line below shows that other marks cut even
    // without a space after them, and that a leading comma forms a clause by itself.
    EXPECT_EQ(Synth::splitAtClauseBoundaries("1,000 people, then more"),
              (std::vector<std::string>{"1,000 people,", "then more"}));
    EXPECT_EQ(Synth::splitAtClauseBoundaries(",a;b:"), (std::vector<std::string>{",", "a;", "b:"}));

    const auto t = tokenizer(pockettest::packPieces());
    // Each of "aaa bbb ccc ddd" is four tokens ("▁" + three letters); a budget
    // of 8 holds two words, and the orphaned last word takes its neighbour.
    EXPECT_EQ(Synth::splitAtWordBoundaries("aaa bbb ccc ddd eee", t, 8),
              (std::vector<std::string>{"aaa bbb", "ccc", "ddd eee"}));
    // Filling up to eight tokens would give "aaa bbb" and a lone "ccc". The last word then takes
    // "bbb" over, which leaves "aaa" alone at the front.
    EXPECT_EQ(Synth::splitAtWordBoundaries("aaa bbb ccc", t, 8), (std::vector<std::string>{"aaa", "bbb ccc"}));
    // A single word is returned whole even when it exceeds the budget; words are never cut here.
    EXPECT_EQ(Synth::splitAtWordBoundaries("single", t, 1), (std::vector<std::string>{"single"}));
}

TEST(PocketTtsTextPreparation, ChunkingAndMerging) {
    const auto t = tokenizer(pockettest::packPieces());
    using Chunk = Synth::TextChunk;
    // Within the budget: one chunk, trimmed, curly quotes straightened.
    EXPECT_EQ(Synth::chunkTextWithMetadata("  \u201Chi\u201D. Yo.\n", t, 50, PocketTtsLanguage::english),
              (std::vector<Chunk>{{"\"hi\". Yo.", false}}));
    // Short sentences are packed up to the budget; an oversized sentence is
    // cut, its first piece may join the sentence before, its later pieces
    // only each other.
    const auto chunks = Synth::chunkTextWithMetadata("ab. cd. eee fff ggg hhh iii, jjj kkk lll.", t, 12,
                                                     PocketTtsLanguage::english);
    // "ab. cd." takes 4 + 4 = 8 tokens and "eee fff ggg" takes 12, so they can't be joined within
    // 12. Later pieces stay apart for the same reason: "hhh iii," has 9, "jjj" has 4 and "kkk
    // lll." has 9, and both sums with "jjj" come to 13. The flag marks the pieces that continue a
    // cut sentence.
    EXPECT_EQ(chunks, (std::vector<Chunk>{{"ab. cd.", false},
                                          {"eee fff ggg", false},
                                          {"hhh iii,", true},
                                          {"jjj", true},
                                          {"kkk lll.", true}}));
    // Empty text still gives one chunk, even with a budget of zero, so a caller gets at least one
    // entry.
    const auto mid = Synth::chunkTextWithMetadata("", t, 0, PocketTtsLanguage::english);
    EXPECT_EQ(mid, (std::vector<Chunk>{{"", false}}));
}

TEST(PocketTtsTextPreparation, NormalisationEmbeddingAndBudgets) {
    using L = PocketTtsLanguage;
    struct Case {
        std::string text;
        bool mid;
        std::string out;
        std::int64_t frames;
    };
    // Short texts get eight spaces in front and three frames after the end, while the five-word
    // text gets no padding and one frame. Loose ",;" at the end gives way to a full stop. With the
    // mid flag set, the text passes through without capital, full stop or padding.
    const std::vector<Case> cases{
        {"hello world", false, "        Hello world.", 3},
        {"well,", true, "well,", 1},
        {"", false, "        ", 3},
        {"one two three four five,;", false, "One two three four five.", 1},
        {"  \u00E9t\u00E9\t\n fini  ", false, "        \u00C9t\u00E9 fini.", 3},
        {"why not?", true, "why not?", 1},
    };
    for (const auto& c : cases) {
        const auto n = Synth::normalizeText(c.text, c.mid, L::english);
        EXPECT_EQ(n.text, c.out) << c.text;
        EXPECT_EQ(n.framesAfterEos, c.frames) << c.text;
    }
    // The quotes are straightened and the full stop goes after the closing one. The first
    // character is a quote, so the letter behind it stays small.
    EXPECT_EQ(Synth::normalizeText("\u00ABoui\u00BB", false, L::french24L).text, "        \"oui\".");
    // The values fit 25 plus 12.5 per word, cut to a whole number: one word gives 37.5 and so 37,
    // two give 50 and ten give 150. A double space does not count as an extra word.
    EXPECT_EQ(Synth::estimateMaxFrames(""), 25);
    EXPECT_EQ(Synth::estimateMaxFrames("a"), 37);
    EXPECT_EQ(Synth::estimateMaxFrames("a  b"), 50);
    EXPECT_EQ(Synth::estimateMaxFrames("a b c d e f g h i j"), 150);

    PocketTtsConstantsBundle bundle;
    bundle.textEmbedTable.resize(3 * 1024);
    // Each row holds its own number, so a returned row tells which one was read.
    for (std::size_t i = 0; i < bundle.textEmbedTable.size(); ++i) bundle.textEmbedTable[i] = float(i / 1024);
    // The table has rows 0 to 2. Ids outside it are clamped to the nearest end, so -1 reads row 0
    // and 3 reads row 2.
    const auto rows = Synth::embedTokens({-1, 1, 3}, bundle);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::vector<float>(1024, 0.0f));
    EXPECT_EQ(rows[1], std::vector<float>(1024, 1.0f));
    EXPECT_EQ(rows[2], std::vector<float>(1024, 2.0f));

    const auto nan = Synth::createNaNSequence();
    std::uint32_t bits;
    // NaN is not equal to itself, so the test compares the bits, copied out to avoid reading a
    // float through an integer pointer.
    std::memcpy(&bits, nan.dataPointer(), 4);
    EXPECT_EQ(bits, 0x7FC00000u);
    EXPECT_EQ(nan.shape(), (std::vector<std::int64_t>{1, 1, 32}));
    EXPECT_EQ(Synth::createBosEmbedding(std::vector<float>(32, 2.0f)).shape(), (std::vector<std::int64_t>{32}));
}

TEST(SeededRNG, SplitMixSeedingAndRepeatableNoise) {
    const SeededRNG zero(0);
    // These are the first four SplitMix64 outputs for seed 0. The seed is spread over the state
    // this way, so even seed 0 does not give an all-zero state.
    EXPECT_EQ(zero.state[0], 0xe220a8397b1dcdafULL);
    EXPECT_EQ(zero.state[1], 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(zero.state[2], 0x06c45d188009454fULL);
    EXPECT_EQ(zero.state[3], 0xf88bb8a8724c81ecULL);

    SeededRNG a(42), b(42), c(43);
    const auto first = Synth::drawNoise(0.7f, a);
    // Drawing advances the generator it is given, so each one is used once here and a and b stay
    // in step.
    EXPECT_EQ(first, Synth::drawNoise(0.7f, b));
    EXPECT_NE(first, Synth::drawNoise(0.7f, c));
    // Equal states show that both used the same number of draws, which equal noise alone would not
    // prove.
    EXPECT_EQ(a.state, b.state);
    for (float v : first) EXPECT_TRUE(std::isfinite(v));
    // Zero temperature gives zero noise but still uses 64 draws.
    SeededRNG d(42);
    for (float v : Synth::drawNoise(0.0f, d)) EXPECT_EQ(v, 0.0f);
    // Both generators had the same seed and one call each, so the temperature must not affect how
    // far the state moves.
    EXPECT_EQ(d.state, a.state);
    // The bound is exclusive: results are 0 to 4.
    for (int i = 0; i < 1000; ++i) EXPECT_LT(d.next(5u), 5u);
}

TEST(PocketTtsVoiceCloner, VoiceFiles) {
    testsupport::TempDir dir;
    const fs::path file = dir.path() / "voice.bin";
    struct Case {
        std::size_t bytes;
        std::string message;
    };
    // 4100 bytes are 1025 floats, one more than a frame. 516096 bytes are exactly 126 frames of
    // 4096 bytes, so the size passes the divisibility check and fails on the limit.
    const std::vector<Case> cases{
        {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
        {516096, "Voice file too large: 126 frames (max 125)"},
    };
    for (const auto& c : cases) {
        writeFile(file, std::string(c.bytes, '\0'));
        EXPECT_EQ(caught<PocketTTSError>([&] { PocketTtsVoiceCloner::loadVoice(file); }).text(), c.message);
    }
    // One spare byte is less than a float and is dropped before the check, leaving 1024 floats.
    // That is why 4097 bytes load and 4100 do not.
    writeFile(file, std::string(4097, '\0'));
    EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(file).promptLength, 1);
    // 125 * 4096 bytes: the limit itself is still allowed.
    writeFile(file, std::string(512000, '\0'));
    EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(file).promptLength, 125);

    PocketTtsVoiceData voice;
    voice.promptLength = 2;
    // Multiples of one half are exact in a float, so the values read back can be compared for
    // equality.
    for (int i = 0; i < 2048; ++i) voice.audioPrompt.push_back(float(i) * 0.5f);
    PocketTtsVoiceCloner::saveVoice(voice, file);
    const auto back = PocketTtsVoiceCloner::loadVoice(file);
    EXPECT_EQ(back.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(back.promptLength, 2);
    // The file holds only the prompt, so a voice loaded from it has no snapshot.
    EXPECT_FALSE(back.cacheSnapshot);
    // A shipped voice saves as an empty file, which does not load.
    PocketTtsVoiceCloner::saveVoice(PocketTtsVoiceData{}, dir.path() / "empty.bin");
    EXPECT_EQ(fs::file_size(dir.path() / "empty.bin"), 0u);
}

TEST(PocketTtsVoiceCloner, FailedSaveKeepsTheEarlierFile) {
    testsupport::TempDir dir;
    const fs::path file = dir.path() / "voice.bin";
    PocketTtsVoiceData small;
    small.audioPrompt.assign(1024, 1.0f);
    small.promptLength = 1;
    // This first save must come before the limit is set: it is the file that has to survive.
    PocketTtsVoiceCloner::saveVoice(small, file);

    // A file-size limit below the new voice makes its write fail part-way.
    PocketTtsVoiceData large;
    // 100 * 1024 floats are 409600 bytes, well above the limit of 65536 set below.
    large.audioPrompt.assign(100 * 1024, 2.0f);
    large.promptLength = 100;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error instead, so it has to be in place before the limit is lowered.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The outcome is kept in a flag and checked only after the limit and the signal handler are
    // restored, as both apply to the whole process and would disturb other tests.
    bool failed = false;
    try {
        PocketTtsVoiceCloner::saveVoice(large, file);
    } catch (const std::exception&) {
        failed = true;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(failed);
    // The earlier voice must load unchanged, so the new data may not have been written over it in
    // place.
    EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(file).audioPrompt, small.audioPrompt);
    // One directory entry means that the failed save left no partial file beside the voice.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(PocketTtsVoiceCloner, CloningFromSamples) {
    testsupport::TempDir dir;
    pockettest::writeMimiEncoder(dir.path() / "enc.mlmodelc");
    pockettest::writeMimiEncoder(dir.path() / "half.mlmodelc", true);
    const auto encoder = platform::ml::MLModel::load(dir.path() / "enc.mlmodelc");
    const auto half = platform::ml::MLModel::load(dir.path() / "half.mlmodelc");

    // 24000 samples are 12.5 frames of 1920. The half frame counts as a whole one, which gives the
    // 13 frames expected below.
    std::vector<float> samples(24000);
    // Integer division makes all samples of frame f equal f * 0.25. Up to frame 12 these values
    // are exact in half precision too, so both encoders can be compared for equality.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i / 1920) * 0.25f;
    const auto voice = PocketTtsVoiceCloner::cloneVoice(samples, *encoder);
    EXPECT_EQ(voice.promptLength, 13);
    ASSERT_EQ(voice.audioPrompt.size(), 13u * 1024);
    EXPECT_FALSE(voice.cacheSnapshot);
    // The encoder repeats one value over a whole row, so any column would do; column 5 also shows
    // that rows are 1024 apart.
    for (int f = 0; f < 13; ++f) EXPECT_EQ(voice.audioPrompt[std::size_t(f * 1024 + 5)], float(f) * 0.25f);
    EXPECT_EQ(PocketTtsVoiceCloner::cloneVoice(samples, *half).audioPrompt, voice.audioPrompt);

    // One sample short of the minimum. The length of 0.99996 seconds is rounded to one decimal, so
    // the message shows 1.0s on both sides.
    EXPECT_EQ(caught<PocketTTSError>([&] {
                  PocketTtsVoiceCloner::cloneVoice(std::vector<float>(23999), *encoder);
              }).text(),
              "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    // 252000 samples would be 131.25 frames; the prompt ends at 125, which is the encoder's full
    // input of 240000 samples.
    EXPECT_EQ(PocketTtsVoiceCloner::cloneVoice(std::vector<float>(252000), *encoder).promptLength, 125);

    // An unreadable recording names what went wrong.
    writeFile(dir.path() / "bad.wav", "not audio");
    // The overload taking a path reads the recording first. Only the start of the message is
    // fixed, since the reason behind it comes from the audio reader.
    EXPECT_TRUE(caught<PocketTTSError>([&] { PocketTtsVoiceCloner::cloneVoice(dir.path() / "bad.wav", *encoder); })
                    .text()
                    .starts_with("Failed to load audio file: "));
}
