#pragma once
// Cuts a run of Han characters into words with the four-state hidden Markov
// model of MandarinJiebaHmmTables, decoded by the Viterbi algorithm.
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinJiebaHmmTables.h"

namespace brookvoice {

class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

    // The words of the run, in order; together they give back the input
    // exactly. A run of one character is that character alone.
    std::vector<std::string> segment(std::string_view run) const;

    const MandarinJiebaHmmTables& tables() const { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace brookvoice
