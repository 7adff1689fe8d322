/*
 * Maps the two CTC model sizes to their raw names, display names and hub repositories, and raw
 * names back to sizes. The forward mappings test only for ctc110m and give the 0.6B answer
 * otherwise, so a new enumerator needs its own branch in them.
 */
#include "Brookvoice/Vocabulary/CtcModelVariant.h"

namespace brookvoice {

const std::vector<CtcModelVariant>& allCtcModelVariants() {
    static const std::vector<CtcModelVariant> all = {CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
    return all;
}

std::string rawValue(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

std::optional<CtcModelVariant> ctcModelVariant(std::string_view raw) {
    if (raw == "ctc110m") return CtcModelVariant::ctc110m;
    if (raw == "ctc06b") return CtcModelVariant::ctc06b;
    return std::nullopt;
}

std::string displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

}  // namespace brookvoice
