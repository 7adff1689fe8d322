/*
 * Tests loading a model bundle from disk and running predictions on it. Tests describe a small
 * torch program as a TinyModel or take a ready affine one, write it into a temporary folder, load
 * it with MLModel and compare the arrays that come back with values worked out by hand. Arrays go
 * in through a dictionary provider and come back through the provider a prediction returns, or
 * straight into backings the caller supplied; a state made by a loaded model carries data from one
 * call to the next. Failures are checked by the code of the MLError thrown, both at load and at
 * prediction.
 */
#include "platform/ml/MLModel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <functional>
#include <thread>

#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

using namespace platform::ml;
using speechtest::TinyModel;

namespace {

// Fills the array by flat index, going through setValue so one list of floats serves for any
// element type. The list may be shorter than the array: the out-of-range shape case passes none at
// all, because there only the shape matters.
MLMultiArray floats(const MLMultiArray::Shape& shape, std::vector<float> values,
                    MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    MLMultiArray a(shape, type);
    for (std::size_t i = 0; i < values.size(); ++i) a.setValue(static_cast<std::int64_t>(i), values[i]);
    return a;
}

MLDictionaryFeatureProvider inputs(std::map<std::string, MLMultiArray> arrays) {
    return MLDictionaryFeatureProvider(arrays);
}

// Uses EXPECT rather than ASSERT because a gtest ASSERT can't be used in a function that returns a
// value. A missing output is therefore recorded as a failure under its name, and the caller
// carries on with a default-constructed array.
MLMultiArray output(const std::shared_ptr<MLFeatureProvider>& provider, const std::string& name) {
    auto value = provider->featureValue(name);
    EXPECT_TRUE(value.has_value()) << name;
    return value ? value->multiArrayValue() : MLMultiArray();
}

// Catches MLError alone. Another exception type passes through and fails the test in gtest instead
// of being taken for a code.
MLErrorCode errorCodeOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const MLError& e) {
        return e.code();
    }
    // The failure recorded here is what counts; the code returned next only satisfies the return
    // type. Without it, a case that expects io would pass when nothing was thrown.
    ADD_FAILURE() << "no MLError";
    return MLErrorCode::io;
}

// y = x @ w (x: [n, 3] with n from 1 to 8, w: 3x2) and also the row sums as int32.
TinyModel projection() {
    // With the rows of w being (1,0), (0,1) and (1,1), a row (a, b, c) of x gives y = (a + c, b +
    // c) and the sum a + b + c. So (1, 2, 3) gives (4, 5) and 6, the numbers the tests below
    // expect.
    TinyModel m;
    m.inputs = {{"x", "float32", {1, 3}, {{"shapeRange", {{1, 8}, {3, 3}}}}}};
    // The shapes here are those for one row; the tests still get two rows back for two rows in.
    // The program sums float32 values, so the int32 of "sums" comes from this description and not
    // from the program.
    m.outputs = {{"y", "float32", {1, 2}}, {"sums", "int32", {1}}};
    m.constants = {{"w", {3, 2}, {1, 0, 0, 1, 1, 1}}};
    m.body = "return {\"y\": torch.matmul(x, self.w), \"sums\": x.sum(1)}";
    return m;
}

class MLModelTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so tests can reuse bundle names such as
    // Proj.mlmodelc without meeting each other's files.
    testsupport::TempDir dir;
};

TEST_F(MLModelTest, LoadsAndDescribesInputsOutputsAndConstraints) {
    auto m = projection();
    // The program never reads the mask; it is there to be described. Its shapes are a list and not
    // a range, so a length of 3 is refused below although it lies between the two that are listed.
    m.inputs.push_back({"mask", "int32", {2}, {{"enumeratedShapes", {{2}, {4}}}, {"optional", true}}});
    m.states = {{"cache", "float16", {1, 4}}};
    m.body = "return {\"y\": torch.matmul(x, self.w), \"sums\": x.sum(1)}";
    auto model = MLModel::load(m.write(dir.path() / "Proj.mlmodelc"), {MLComputeUnits::cpuAndNeuralEngine, true});
    const auto& d = model->modelDescription();
    EXPECT_EQ(d.inputOrder, (std::vector<std::string>{"x", "mask"}));
    const auto& x = d.inputDescriptionsByName.at("x").multiArrayConstraint;
    // The range lets the first dimension run from 1 to 8 and holds the second at 3. The two
    // refusals each break one of them: 9 rows is one too many, and 4 columns is not 3.
    EXPECT_TRUE(x.accepts({5, 3}));
    EXPECT_FALSE(x.accepts({9, 3}));
    EXPECT_FALSE(x.accepts({2, 4}));
    const auto& mask = d.inputDescriptionsByName.at("mask");
    EXPECT_TRUE(mask.isOptional);
    EXPECT_EQ(mask.multiArrayConstraint.dataType, MLMultiArrayDataType::int32);
    EXPECT_TRUE(mask.multiArrayConstraint.accepts({4}));
    EXPECT_FALSE(mask.multiArrayConstraint.accepts({3}));
    EXPECT_EQ(d.outputDescriptionsByName.size(), 2u);
    EXPECT_EQ(d.stateDescriptionsByName.at("cache").multiArrayConstraint.dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    // The optional input may be left out.
    auto state = model->makeState();
    // The model declares a state, so the prediction is given one even though the program doesn't
    // touch it. The value checked next is 2 + 3 = 5.
    auto out = model->prediction(inputs({{"x", floats({1, 3}, {1, 2, 3})}}), state);
    EXPECT_EQ(output(out, "y").value(1), 5.0);
}

TEST_F(MLModelTest, PredictsNewArraysOfTheDescribedTypes) {
    auto model = MLModel::load(projection().write(dir.path() / "Proj.mlmodelc"));
    auto out = model->prediction(inputs({{"x", floats({2, 3}, {1, 2, 3, 4, 5, 6})}}));
    EXPECT_EQ(out->featureNames(), (std::set<std::string>{"sums", "y"}));
    const auto y = output(out, "y");
    EXPECT_EQ(y.shape(), (MLMultiArray::Shape{2, 2}));
    EXPECT_EQ(y.dataType(), MLMultiArrayDataType::float32);
    // The rows (1, 2, 3) and (4, 5, 6) give (1+3, 2+3) and (4+6, 5+6), laid out row after row.
    const double expected[] = {4, 5, 10, 11};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(y.value(i), expected[i]);
    const auto sums = output(out, "sums");
    EXPECT_EQ(sums.dataType(), MLMultiArrayDataType::int32);
    // Second row: 4 + 5 + 6.
    EXPECT_EQ(sums.value(1), 15.0);
}

TEST_F(MLModelTest, ReadsStridedInputsAndFillsStridedBackings) {
    auto model = MLModel::load(projection().write(dir.path() / "Proj.mlmodelc"));
    // Input rows padded to 16 elements, as aligned model buffers are.
    std::vector<float> in(2 * 16, -100.0f);
    const float rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) in[r * 16 + c] = rows[r][c];
    // Strides count elements, so row r starts at element 16 * r. Were they ignored, the second row
    // would be read from the -100 padding and its results would be far off.
    MLMultiArray x(in.data(), {2, 3}, MLMultiArrayDataType::float32, {16, 1});

    // No expected result is -1, so a -1 that survives shows the element was not written.
    std::vector<float> backingStorage(2 * 16, -1.0f);
    MLMultiArray backing(backingStorage.data(), {2, 2}, MLMultiArrayDataType::float32, {16, 1});
    MLPredictionOptions options;
    options.outputBackings["y"] = backing;
    auto out = model->prediction(inputs({{"x", x}}), options);
    // The provider must hand back the caller's own array, not a copy with equal values.
    EXPECT_TRUE(output(out, "y").sameArray(backing));
    EXPECT_EQ(backingStorage[0], 4.0f);
    EXPECT_EQ(backingStorage[1], 5.0f);
    EXPECT_EQ(backingStorage[16], 10.0f);
    EXPECT_EQ(backingStorage[17], 11.0f);
    EXPECT_EQ(backingStorage[2], -1.0f);  // padding untouched
    EXPECT_EQ(backingStorage[15], -1.0f);
    EXPECT_EQ(output(out, "sums").value(0), 6.0);  // unbacked outputs are still given
}

TEST_F(MLModelTest, BackingsOverTheirOwnInputsUpdateCachesInPlace) {
    // Caches carried between calls: each new cache is written into the array
    // that held the old one. The outputs swap the two inputs and hand one back
    // as it came, so a copy into one backing must not spoil what another
    // output still reads.
    TinyModel m;
    m.inputs = {{"a", "float32", {3}}, {"b", "float32", {3}}};
    m.outputs = {{"a_new", "float32", {3}}, {"b_new", "float32", {3}}, {"same", "float32", {3}}};
    m.body = "return {\"a_new\": b, \"b_new\": a, \"same\": a}";
    auto model = MLModel::load(m.write(dir.path() / "Swap.mlmodelc"));
    auto a = floats({3}, {1, 2, 3});
    auto b = floats({3}, {7, 8, 9});
    MLPredictionOptions options;
    // The same arrays are both inputs and backings. Copying b into a and then a into b would leave
    // 7, 8, 9 in both; the swap works only if the old values of a are kept until each output that
    // needs them has been filled.
    options.outputBackings = {{"a_new", a}, {"b_new", b}};
    auto out = model->prediction(inputs({{"a", a}, {"b", b}}), options);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.value(i), 7.0 + i);
        EXPECT_EQ(b.value(i), 1.0 + i);
        // "same" has no backing and is the input a returned unchanged, so it must hold the old 1,
        // 2, 3 even though a's own storage now holds 7, 8, 9.
        EXPECT_EQ(output(out, "same").value(i), 1.0 + i);
    }
}

TEST_F(MLModelTest, CreatorDefinedMetadata) {
    // Builds a description from JSON alone, with no bundle on disk, and varies only the metadata.
    auto describe = [](nlohmann::json metadata) {
        return MLModelDescription::fromJson({{"inputs", nlohmann::json::array()},
                                             {"outputs", {{{"name", "y"}, {"shape", {1}}}}},
                                             {"metadata", metadata}})
            .creatorDefinedMetadata();
    };
    EXPECT_EQ(describe({{"creatorDefined", {{"chunk_len", "6"}, {"config", "{}"}}}}),
              (std::map<std::string, std::string>{{"chunk_len", "6"}, {"config", "{}"}}));
    // No metadata, or metadata of the wrong kind, gives an empty result and not an exception. In
    // the last case the number 6 stands where the text "6" is accepted.
    EXPECT_FALSE(describe(nlohmann::json::object()));
    EXPECT_FALSE(describe({{"creatorDefined", "text"}}));
    EXPECT_FALSE(describe({{"creatorDefined", {{"chunk_len", 6}}}}));
}

TEST_F(MLModelTest, HalfAndDoublePrecisionFeatures) {
    TinyModel m;
    m.inputs = {{"h", "float16", {4}}, {"d", "float64", {4}}};
    m.outputs = {{"h2", "float16", {4}}, {"d2", "float64", {4}}, {"mixed", "float32", {4}}};
    m.body = "return {\"h2\": h * 2, \"d2\": d / 3, \"mixed\": h.float() + d.float()}";
    auto model = MLModel::load(m.write(dir.path() / "Half.mlmodelc"));
    // The half inputs and their doubles are exact in float16 (1000 * 2 = 2000 is well inside its
    // range), so the results can be compared for equality.
    auto out = model->prediction(inputs({{"h", floats({4}, {0.5f, -1, 1000, 3}, MLMultiArrayDataType::float16)},
                                         {"d", floats({4}, {1, 2, 3, 4}, MLMultiArrayDataType::float64)}}));
    const auto h2 = output(out, "h2");
    EXPECT_EQ(h2.dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(h2.value(0), 1.0);
    EXPECT_EQ(h2.value(2), 2000.0);
    // A third has no exact binary form, so a detour through float32 would lose enough digits to
    // fail this comparison.
    EXPECT_DOUBLE_EQ(output(out, "d2").value(0), 1.0 / 3.0);
    EXPECT_EQ(output(out, "mixed").value(1), 1.0);

    // A float32 backing for a half output is filled with converted values.
    MLPredictionOptions options;
    // Read back through the options after the call, which shows that the caller's array itself was
    // filled: 4 * 2 = 8.
    options.outputBackings["h2"] = MLMultiArray({4}, MLMultiArrayDataType::float32);
    out = model->prediction(inputs({{"h", floats({4}, {1, 2, 3, 4}, MLMultiArrayDataType::float16)},
                                    {"d", floats({4}, {1, 2, 3, 4}, MLMultiArrayDataType::float64)}}),
                            options);
    EXPECT_EQ(options.outputBackings["h2"].value(3), 8.0);
}

TEST_F(MLModelTest, BatchesAndStatesAndAsync) {
    auto folder = speechtest::writeAffineModel(dir.path() / "Affine.mlmodelc", 2.0f, 1.0f);
    auto model = MLModel::load(folder);
    // Entry i holds i + 1 elements, each equal to i, so the entries of one batch differ in length
    // as well as in value. The model gives 2 * x + 1, which makes the results 1, 3 and 5, and a
    // mix-up of order would show in both count and value.
    std::vector<std::shared_ptr<const MLFeatureProvider>> batch;
    for (int i = 0; i < 3; ++i)
        batch.push_back(std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLMultiArray>{{"x", floats({static_cast<std::int64_t>(i + 1)}, std::vector<float>(i + 1, float(i)))}}));
    auto outs = model->predictions(batch);
    ASSERT_EQ(outs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(output(outs[i], "y").count(), i + 1);
        EXPECT_EQ(output(outs[i], "y").value(0), 2.0 * i + 1.0);
    }
    auto future = model->predictionAsync(batch[2]);
    EXPECT_EQ(output(future.get(), "y").value(2), 5.0);

    TinyModel counter;
    counter.inputs = {{"x", "float32", {2}}};
    counter.outputs = {{"total", "float32", {2}}};
    counter.states = {{"acc", "float32", {2}}};
    // The addition happens in place, so it changes the state that outlives the call. The clone
    // gives the output storage of its own, apart from the accumulator that later calls go on
    // changing.
    counter.body = "acc.add_(x)\nreturn {\"total\": acc.clone()}";
    auto stateful = MLModel::load(counter.write(dir.path() / "Counter.mlmodelc"));
    auto state = stateful->makeState();
    stateful->prediction(inputs({{"x", floats({2}, {1, 2})}}), state);
    auto out = stateful->prediction(inputs({{"x", floats({2}, {1, 2})}}), state);
    // Two calls add 2 each to the second element, and 1 each to the first, which is read from the
    // state itself below.
    EXPECT_EQ(output(out, "total").value(1), 4.0);
    EXPECT_EQ(state.array("acc").value(0), 2.0);
    // A model that declares a state refuses to run without one; it doesn't start from a fresh one.
    EXPECT_EQ(errorCodeOf([&] { stateful->prediction(inputs({{"x", floats({2}, {1, 2})}})); }),
              MLErrorCode::invalidArgument);
}

TEST_F(MLModelTest, FunctionsOfAMultifunctionModelShareAState) {
    const auto bundle = dir.path() / "Pair.mlmodelc";
    TinyModel add, read;
    add.inputs = read.inputs = {{"x", "float32", {2}}};
    // Both functions must describe the state alike, since one state is handed to both. It is half
    // precision while x is float32, hence the conversions in the two programs.
    add.states = read.states = {{"acc", "float16", {2}}};
    add.outputs = {{"done", "float32", {1}}};
    add.body = "acc.add_(x.half())\nreturn {\"done\": torch.ones(1)}";
    read.outputs = {{"total", "float32", {2}}};
    read.body = "return {\"total\": acc.float() * x}";
    // Each function is a complete model of its own in a folder named after it under "functions";
    // the configuration's functionName picks which one is loaded.
    add.write(bundle / "functions" / "add");
    read.write(bundle / "functions" / "read");

    MLModelConfiguration configuration;
    configuration.functionName = "add";
    auto adder = MLModel::load(bundle, configuration);
    configuration.functionName = "read";
    auto reader = MLModel::load(bundle, configuration);
    // The folder reported is the bundle that was asked for, not the function's folder inside it.
    EXPECT_EQ(reader->folder(), bundle);
    EXPECT_TRUE(reader->modelDescription().outputDescriptionsByName.count("total"));

    // Made by the reader but first used by the adder. The adder leaves (1, 2) in it, and the
    // reader multiplies by 10, so the second element is 20 only if both worked on the same
    // storage.
    auto state = reader->makeState();
    adder->prediction(inputs({{"x", floats({2}, {1, 2})}}), state);
    auto out = reader->prediction(inputs({{"x", floats({2}, {10, 10})}}), state);
    EXPECT_EQ(output(out, "total").value(1), 20.0);

    // A function name must name a function in the bundle. Joined as a path, ".." would lead back
    // to the bundle's own folder, yet it has to be refused like a name that isn't there.
    for (const char* missing : {"generate", "..", ""}) {
        configuration.functionName = missing;
        EXPECT_EQ(errorCodeOf([&] { MLModel::load(bundle, configuration); }), MLErrorCode::invalidModel) << missing;
    }
    // The bundle itself is no plain model.
    EXPECT_EQ(errorCodeOf([&] { MLModel::load(bundle); }), MLErrorCode::io);
}

TEST_F(MLModelTest, ConcurrentPredictionsOnOneModel) {
    auto model = MLModel::load(speechtest::writeAffineModel(dir.path() / "Affine.mlmodelc", 3.0f, 0.0f));
    // The workers only count mismatches, and the one check is made after they have all been
    // joined. The counter is atomic because several threads may raise it at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // With i below 40, no two calls across the threads share a value, so a result that
                // leaked from another call would be seen. The largest, 539, gives 1617, which
                // float32 holds exactly.
                const float v = float(t * 100 + i);
                MLPredictionOptions options;
                // Odd rounds write into a backing of their own and even rounds let the model make
                // the array, so both ways run side by side.
                if (i % 2) options.outputBackings["y"] = MLMultiArray({8}, MLMultiArrayDataType::float32);
                auto out = model->prediction(inputs({{"x", floats({8}, std::vector<float>(8, v))}}), options);
                const auto y = out->featureValue("y")->multiArrayValue();
                for (int k = 0; k < 8; ++k)
                    if (y.value(k) != 3.0 * v) ++wrong;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MLModelTest, LoadFailuresAreErrors) {
    const auto good = projection().write(dir.path() / "Good.mlmodelc");
    // Each case damages its own copy, so the good bundle stays whole for the cases after it.
    auto copyGood = [&](const std::string& name) {
        auto target = dir.path() / name;
        std::filesystem::copy(good, target, std::filesystem::copy_options::recursive);
        return target;
    };
    auto writeText = [](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };

    // make is run just before the load it belongs to. The codes follow one line: something absent,
    // or a file where the folder should be, is io; a part that is there but can't be parsed or
    // doesn't fit the other is invalidModel.
    struct Case { std::string name; std::function<std::filesystem::path()> make; MLErrorCode code; };
    const std::vector<Case> cases = {
        {"missing folder", [&] { return dir.path() / "Nope.mlmodelc"; }, MLErrorCode::io},
        {"no description", [&] { auto f = copyGood("A.mlmodelc"); std::filesystem::remove(f / "coremldata.bin"); return f; }, MLErrorCode::io},
        {"no program", [&] { auto f = copyGood("B.mlmodelc"); std::filesystem::remove(f / "model.pt"); return f; }, MLErrorCode::io},
        {"corrupt description", [&] { auto f = copyGood("C.mlmodelc"); writeText(f / "coremldata.bin", "{\"inputs\": [");  return f; }, MLErrorCode::invalidModel},
        {"unknown element type", [&] { auto f = copyGood("D.mlmodelc"); writeText(f / "coremldata.bin", R"({"inputs":[{"name":"x","dataType":"bfloat"}],"outputs":[{"name":"y"}]})"); return f; }, MLErrorCode::invalidModel},
        {"corrupt program", [&] { auto f = copyGood("E.mlmodelc"); writeText(f / "model.pt", "not a zip archive"); return f; }, MLErrorCode::invalidModel},
        {"input the program lacks", [&] { auto f = copyGood("F.mlmodelc"); writeText(f / "coremldata.bin", R"({"inputs":[{"name":"x","shape":[1,3]},{"name":"z","shape":[1]}],"outputs":[{"name":"y"}]})"); return f; }, MLErrorCode::invalidModel},
        {"program input not described", [&] { auto f = copyGood("G.mlmodelc"); writeText(f / "coremldata.bin", R"({"inputs":[],"outputs":[{"name":"y"}]})"); return f; }, MLErrorCode::invalidModel},
        {"element type not text", [&] { auto f = copyGood("I.mlmodelc"); writeText(f / "coremldata.bin", R"({"inputs":[{"name":"x","shape":[1,3],"dataType":5}],"outputs":[{"name":"y"}]})"); return f; }, MLErrorCode::invalidModel},
        {"optional flag not a boolean", [&] { auto f = copyGood("J.mlmodelc"); writeText(f / "coremldata.bin", R"({"inputs":[{"name":"x","shape":[1,3],"optional":"yes"}],"outputs":[{"name":"y"}]})"); return f; }, MLErrorCode::invalidModel},
        {"a file, not a folder", [&] { auto f = dir.path() / "H.mlmodelc"; writeText(f, "x"); return f; }, MLErrorCode::io},
    };
    for (const auto& c : cases) {
        const auto folder = c.make();
        EXPECT_EQ(errorCodeOf([&] { MLModel model(folder); }), c.code) << c.name;
    }
}

TEST_F(MLModelTest, PredictionFailuresAreErrors) {
    auto m = projection();
    // The description promises an output the program never returns. Unlike an undescribed or
    // surplus input, this doesn't stop the load; it shows only when a prediction looks for the
    // output.
    m.outputs.push_back({"absent", "float32", {1}});
    auto partial = MLModel::load(m.write(dir.path() / "Partial.mlmodelc"));
    auto model = MLModel::load(projection().write(dir.path() / "Proj.mlmodelc"));
    TinyModel raising;
    raising.inputs = {{"x", "float32", {2}}};
    raising.outputs = {{"y", "float32", {2}}};
    // The case below sends 100 + 100 = 200, which trips the assertion. The last check sends 1 + 2
    // = 3 to the same model, which must still answer after having raised.
    raising.body = "assert bool(x.sum() < 100.0), \"too loud\"\nreturn {\"y\": x}";
    auto raiser = MLModel::load(raising.write(dir.path() / "Raise.mlmodelc"));

    const auto x = floats({1, 3}, {1, 2, 3});
    struct Case { std::string name; std::function<void()> run; MLErrorCode code; };
    // The wrongly shaped backing is 2x2 while the single row in x yields 1x2. A backing under a
    // name that is no output is a different error, invalidArgument, since no feature exists to
    // compare it with.
    const std::vector<Case> cases = {
        {"missing input", [&] { model->prediction(inputs({})); }, MLErrorCode::missingFeature},
        {"wrong element type", [&] { model->prediction(inputs({{"x", floats({1, 3}, {1, 2, 3}, MLMultiArrayDataType::float64)}})); }, MLErrorCode::featureType},
        {"shape outside range", [&] { model->prediction(inputs({{"x", floats({9, 3}, {})}})); }, MLErrorCode::featureType},
        {"backing of wrong shape", [&] { MLPredictionOptions o; o.outputBackings["y"] = MLMultiArray({2, 2}, MLMultiArrayDataType::float32); model->prediction(inputs({{"x", x}}), o); }, MLErrorCode::featureType},
        {"backing for no output", [&] { MLPredictionOptions o; o.outputBackings["q"] = MLMultiArray({1}, MLMultiArrayDataType::float32); model->prediction(inputs({{"x", x}}), o); }, MLErrorCode::invalidArgument},
        {"output the program does not give", [&] { partial->prediction(inputs({{"x", x}})); }, MLErrorCode::missingFeature},
        {"program raises", [&] { raiser->prediction(inputs({{"x", floats({2}, {100, 100})}})); }, MLErrorCode::predictionFailed},
    };
    for (const auto& c : cases) EXPECT_EQ(errorCodeOf(c.run), c.code) << c.name;
    // The model still works after failures.
    EXPECT_EQ(raiser->prediction(inputs({{"x", floats({2}, {1, 2})}}))->featureValue("y")->multiArrayValue().value(1), 2.0);
}

}  // namespace
