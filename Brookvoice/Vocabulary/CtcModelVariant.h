#pragma once
// The two sizes of the CTC model pair used for context biasing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/Hub/Repo.h"

namespace brookvoice {

enum class CtcModelVariant { ctc110m, ctc06b };

// Both variants, "ctc110m" first.
const std::vector<CtcModelVariant>& allCtcModelVariants();
// "ctc110m", "ctc06b".
std::string rawValue(CtcModelVariant variant);
// The variant with exactly this raw value (case-sensitive).
std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue);
// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
std::string displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);

}  // namespace brookvoice
