/*
 * Words the notice that a model is not published for this runtime, and finds that notice again in
 * a longer text. The sentence and the search are built from the same name and phrase, so what
 * englishSentence() writes named() recognises; the Russian form is not recognised, which is why
 * the error carries the English one. The folder is worked out from the current home at each call.
 */
#include "scribwell/core/Config/UnpublishedModel.h"

#include "scribwell/core/Config/DataFolder.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace {

// The leading space joins this to the model's name. Rewording it also stops named() from
// recognising log lines that were written with the old words.
constexpr const char* notPublished = " is not published for this computer's model runtime";

std::string englishName(UnpublishedModel::Which which) {
    switch (which) {
    case UnpublishedModel::Which::parakeetV2: return "The Parakeet v2 model";
    case UnpublishedModel::Which::parakeetV3: return "The Parakeet v3 model";
    case UnpublishedModel::Which::liveTranscript: return "The live-transcript model";
    case UnpublishedModel::Which::voiceSeparation: return "The voice-separation model";
    }
    // Reached only by a value without a case above. needs() overwrites the first letter of the
    // name, so a new enumerator must get its case here.
    return {};
}

std::string russianName(UnpublishedModel::Which which) {
    switch (which) {
    case UnpublishedModel::Which::parakeetV2: return "Модель Parakeet v2";
    case UnpublishedModel::Which::parakeetV3: return "Модель Parakeet v3";
    case UnpublishedModel::Which::liveTranscript: return "Модель расшифровки на лету";
    case UnpublishedModel::Which::voiceSeparation: return "Модель разделения голосов";
    }
    return {};
}

std::string shownFolder() { return Home::current().abbreviating(UnpublishedModel::folder().string()); }

}  // namespace

std::filesystem::path UnpublishedModel::folder() { return dataFolder(Home::current()) / "Brookvoice" / "Models"; }

std::string UnpublishedModel::englishSentence(Which which) {
    return englishName(which) + notPublished + "; a supplied copy goes in " + shownFolder() + ".";
}

std::string UnpublishedModel::sentence(Which which) {
    return localised(englishSentence(which), russianName(which) +
                                                 " не опубликована для среды выполнения моделей этого компьютера; "
                                                 "полученную копию положите в " +
                                                 shownFolder() + ".");
}

std::string UnpublishedModel::needs(Which which) {
    std::string english = englishName(which), russian = russianName(which);
    english[0] = 't';  // "the … model" inside the sentence
    // The whole word is replaced because a Cyrillic letter takes two bytes in UTF-8, so one char
    // is not the letter as it is in the English text.
    if (russian.rfind("Модель", 0) == 0) russian.replace(0, std::string("Модель").size(), "модель");
    return localised("Needs " + english + ", which is not published for this computer: it runs only from a copy you "
                     "put in " + shownFolder() + ".",
                     "Нужна " + russian + ", а она не опубликована для этого компьютера: работает только с копией, "
                     "положенной в " + shownFolder() + ".");
}

std::optional<UnpublishedModel::Which> UnpublishedModel::named(const std::string& text) {
    // Name and phrase are sought together, so a text that merely mentions a model doesn't count.
    // The folder is not compared, so a line written under another home still matches. With several
    // notices in one text, the first in this list wins, not the first in the text.
    for (Which which : {Which::parakeetV2, Which::parakeetV3, Which::liveTranscript, Which::voiceSeparation})
        if (text.find(englishName(which) + notPublished) != std::string::npos) return which;
    return std::nullopt;
}

UnpublishedModel::Missing::Missing(Which which) : std::runtime_error(englishSentence(which)), which_(which) {}

}  // namespace scribwell
