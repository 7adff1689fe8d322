/*
 * Builds a small model from generated Python tensor code and writes it to disk for the detector
 * tests. The input is 4160 samples, 64 of context followed by a chunk of 4096, plus two state
 * vectors of 128 values. The body first computes the probability in one of two ways, then appends
 * state outputs that are easy to predict. Output names and state size come from the caller, so a
 * test can also produce a model that the detector must reject.
 */
#include "TinyVadModel.h"

#include "tests/Brookvoice/support/TinyModel.h"

namespace vadtest {

std::filesystem::path writeVadModel(const std::filesystem::path& folder, Probability probability,
                                    const OutputNames& names) {
    speechtest::TinyModel model;
    model.inputs = {{"audio_input", "float32", {1, 4160}},
                    {"hidden_state", "float32", {1, 128}},
                    {"cell_state", "float32", {1, 128}}};
    model.outputs = {{names.speech, "float32", {1, 1}},
                     {names.hidden, "float32", {1, names.stateValues}},
                     {names.cell, "float32", {1, names.stateValues}}};
    const std::string n = std::to_string(names.stateValues);
    std::string body;
    // Both variants skip the 64 context samples, so the probability depends on the new chunk
    // alone. The 1e-10 under the root keeps the logarithm finite for digital silence, which comes
    // out at -100 dB and a probability near 0.
    if (probability == Probability::energy)
        body = "x = audio_input[:, 64:]\n"
               "rms = torch.sqrt((x * x).mean(dim=1, keepdim=True) + 1e-10)\n"
               "p = torch.sigmoid((20.0 * torch.log10(rms) + 45.0) * 0.5)\n";
    else
        body = "p = audio_input[:, 64:65]\n";
    // Slicing both states to n values gives outputs shorter than 128 when a test asks for 100.
    // Apart from element 0, the hidden state is handed on unchanged.
    body += "h = torch.cat([audio_input[:, :64].sum(dim=1, keepdim=True), hidden_state[:, 1:]], dim=1)[:, :" + n +
            "]\n"
            "c = (cell_state + 1.0)[:, :" + n + "]\n"
            "return {\"" + names.speech + "\": p, \"" + names.hidden + "\": h, \"" + names.cell + "\": c}";
    model.body = body;
    return model.write(folder);
}

}  // namespace vadtest
