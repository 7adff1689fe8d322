#pragma once
// Number texts of the diarizer's messages (the package's shared helpers).
#include "Brookvoice/Foundation/NumberText.h"

namespace brookvoice::diarization_text {

using number_text::format;
using number_text::shortest;

}  // namespace brookvoice::diarization_text
