// Overhead of the model runtime per prediction against calling the same
// TorchScript module directly, on a tiny model (y = tanh(x W + b), 1x256).
//
//   platform_ml_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <torch/script.h>

#include <filesystem>
#include <random>

#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/support/TinyModel.h"

using namespace platform::ml;

namespace {

// One size serves the input, the output and both sides of the weight matrix, so the matmul shapes
// agree only while they all use it.
constexpr int width = 256;

// The static local writes the model on the first call and hands back the same folder afterwards,
// so both benchmarks load identical weights.
const std::filesystem::path& modelFolder() {
    static const std::filesystem::path folder = [] {
        auto dir = std::filesystem::temp_directory_path() / ("ml-bench-" + std::to_string(::getpid()));
        speechtest::TinyModel m;
        m.inputs = {{"x", "float32", {1, width}}};
        m.outputs = {{"y", "float32", {1, width}}};
        std::vector<float> w(width * width), b(width);
        std::mt19937 rng(7);
        // The fixed seed repeats the weights from run to run. With the inputs of fillInput, a sum
        // before tanh has a spread of about sqrt(77.6 * 0.0025 + 0.0025) = 0.44, so tanh stays
        // mostly unsaturated.
        std::normal_distribution<float> dist(0.0f, 0.05f);
        for (auto& v : w) v = dist(rng);
        for (auto& v : b) v = dist(rng);
        m.constants = {{"w", {width, width}, w}, {"b", {width}, b}};
        m.body = "return {\"y\": torch.tanh(torch.matmul(x, self.w) + self.b)}";
        return m.write(dir / "Tiny.mlmodelc");
    }();
    return folder;
}

// Writes exactly `width` floats, so the buffer must hold that many. Values cycle through 0 to
// 16/17: index 18 gives 1/17.
void fillInput(float* data) {
    for (int i = 0; i < width; ++i) data[i] = static_cast<float>(i % 17) / 17.0f;
}

// The reference: the module's forward on a tensor over the same memory, the
// output tensor taken from its dictionary.
void BM_TorchScriptDirect(benchmark::State& state) {
    torch::jit::Module module = torch::jit::load((modelFolder() / "model.pt").string());
    module.eval();
    std::vector<float> input(width);
    fillInput(input.data());
    for (auto _ : state) {
        c10::InferenceMode guard;
        // from_blob neither copies nor owns the memory, so `input` must outlive the tensor.
        auto x = torch::from_blob(input.data(), {1, width}, torch::kFloat32);
        auto out = module.forward({x}).toGenericDict().at("y").toTensor();
        benchmark::DoNotOptimize(out.data_ptr());
    }
}
BENCHMARK(BM_TorchScriptDirect)->MinTime(2.0);

void BM_MLModelPrediction(benchmark::State& state) {
    MLModel model(modelFolder());
    MLMultiArray x({1, width}, MLMultiArrayDataType::float32);
    fillInput(static_cast<float*>(x.dataPointer()));
    MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"x", x}});
    const bool backed = state.range(0) != 0;
    MLPredictionOptions options;
    // The key must be the model's output name. The array is made before the loop, so its
    // allocation is not timed.
    if (backed) options.outputBackings["y"] = MLMultiArray({1, width}, MLMultiArrayDataType::float32);
    for (auto _ : state) {
        auto out = model.prediction(input, options);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetLabel(backed ? "output backing" : "new output array");
}
BENCHMARK(BM_MLModelPrediction)->Arg(0)->Arg(1)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
