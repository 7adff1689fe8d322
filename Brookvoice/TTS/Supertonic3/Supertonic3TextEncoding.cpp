/*
 * Prepares the inputs of the speech models and converts between flat lists and model arrays. Text
 * goes through encode, which calls prepare to clean and tag it, then maps its code points to ids
 * and builds a mask of the same width. Separately, the sampler turns predicted durations into a
 * zero-padded noise tensor with its own mask, built on the text processor's mask function. The
 * array helpers check the element count against the shape before they copy. The id table is the
 * only state kept between calls, and encode just reads it.
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3TextEncoding.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Constants.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Error.h"

namespace brookvoice {

namespace {

// Compatibility decomposition turns the "ﬁ" ligature into "fi" and splits "é" into "e" and a
// combining accent. If ICU reports a failure the input comes back unchanged. The normalizer
// belongs to ICU and must not be deleted.
std::string nfkd(std::string_view input) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) return std::string(input);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), int32_t(input.size())));
    icu::UnicodeString out = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return std::string(input);
    std::string result;
    out.toUTF8String(result);
    return result;
}

// Blocks of pictographs and symbols, and last the regional indicators that pair up into flags.
bool isDropped(char32_t c) {
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F700 && c <= 0x1F7FF) ||
           (c >= 0x1F800 && c <= 0x1F9FF) || (c >= 0x1FA00 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x26FF) ||
           (c >= 0x2700 && c <= 0x27BF) || (c >= 0x1F1E6 && c <= 0x1F1FF);
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    // An empty pattern would match at the same position for ever.
    if (from.empty()) return;
    std::string out;
    std::size_t pos = 0;
    // One pass from left to right that does not look again at what it has written, so a
    // replacement may contain the pattern. Matches formed by the replacement itself need another
    // call.
    for (;;) {
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

bool isSpaceScalar(char32_t c) {
    std::string s;
    text::appendUtf8(s, c);
    return text::isWhitespaceCharacter(s);
}

}  // namespace

// The order of the steps matters: symbols become blanks or plain quotes first, then punctuation
// and quotes are tidied, then white space is folded, and the tags come last.
std::string Supertonic3UnicodeProcessor::prepare(std::string_view input, const std::string& language) {
    const auto& codes = Supertonic3Constants::availableLanguages();
    if (std::find(codes.begin(), codes.end(), language) == codes.end())
        throw Supertonic3Error::unsupportedLanguage(language);
    std::string s;
    for (char32_t c : text::codePoints(nfkd(input)))
        if (!isDropped(c)) text::appendUtf8(s, c);
    static const std::pair<const char*, const char*> symbols[] = {
        {"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "},  {"\u201c", "\""}, {"\u201d", "\""},
        {"\u2018", "'"}, {"\u2019", "'"}, {"\u00b4", "'"}, {"`", "'"},  {"[", " "},       {"]", " "},
        {"|", " "},      {"/", " "},      {"#", " "},      {"\u2192", " "}, {"\u2190", " "}};
    for (auto [from, to] : symbols) replaceAll(s, from, to);
    for (const char* d : {"\u2665", "\u2606", "\u2661", "\u00a9", "\\"}) replaceAll(s, d, "");
    // The added blanks may double up with those in the text, as in "e.g., cats"; the folding below
    // reduces them to one.
    for (auto [from, to] : {std::pair{"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "}})
        replaceAll(s, from, to);
    // mark + 1 is the same literal without its leading blank, so "word ," becomes "word,".
    for (const char* mark : {" ,", " .", " !", " ?", " ;", " :", " '"}) replaceAll(s, mark, mark + 1);
    // Repeats because one pass only halves a run: four quotes become two, then one. Curly quotes
    // are straight by now, so mixed pairs collapse too.
    for (auto [doubled, single] : {std::pair{"\"\"", "\""}, {"''", "'"}, {"``", "`"}})
        while (s.find(doubled) != std::string::npos) replaceAll(s, doubled, single);
    std::string folded;
    bool inSpace = false;
    for (char32_t c : text::codePoints(s)) {
        if (isSpaceScalar(c)) {
            inSpace = true;
            continue;
        }
        // The blank is written only once a visible character follows, so trailing white space
        // vanishes here; a leading blank is trimmed after the loop.
        if (inSpace) folded += ' ';
        inSpace = false;
        text::appendUtf8(folded, c);
    }
    s = text::trimWhitespaceAndNewlines(folded);
    if (!s.empty()) {
        static const std::u32string finals = U".!?;:,'\"\u201c\u201d\u2018\u2019)]}\u2026\u3002\u300d\u300f\u3011\u3009\u300b\u203a\u00bb";
        const std::u32string points = text::codePoints(s);
        // Text that does not end in closing punctuation gets a full stop: "Hello" becomes
        // "Hello.", while "Hello," stays as it is.
        if (finals.find(points.back()) == std::u32string::npos) s += '.';
    }
    // Reached by blank input and also by text made up only of dropped symbols.
    if (s.empty()) throw Supertonic3Error::emptyText();
    // The tags go on last because the "/" in the closing one would have been replaced by a blank
    // above.
    return "<" + language + ">" + s + "</" + language + ">";
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                         const std::vector<std::string>& languages) const {
    Encoded out;
    const std::int64_t fixed = Supertonic3Constants::textTFixed;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A text without a matching language is passed on with an empty code, which has to pass
        // the same check in prepare. An exception for one text ends the whole batch.
        const std::u32string points = text::codePoints(prepare(texts[i], i < languages.size() ? languages[i] : ""));
        std::vector<std::int64_t> row(std::size_t(fixed), 0);
        // The tags count towards the width. Longer texts are cut at it; shorter ones keep id 0 in
        // the rest of the row, where the mask is 0.
        const std::size_t n = std::min<std::size_t>(points.size(), std::size_t(fixed));
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t v = points[k];
            // The table is indexed by code point value; one beyond its end gets -1.
            row[k] = v < indexer_.size() ? indexer_[v] : -1;
        }
        out.ids.push_back(std::move(row));
        out.mask.push_back(mask({std::int64_t(n)}, fixed).front());
    }
    return out;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               std::int64_t maxLen) {
    std::vector<std::vector<std::vector<float>>> out;
    for (std::int64_t length : lengths) {
        std::vector<float> row(std::size_t(std::max<std::int64_t>(maxLen, 0)), 0.0f);
        // Length 3 with maxLen 5 gives 1 1 1 0 0. Clamping keeps a longer length from writing past
        // the row.
        std::fill_n(row.begin(), std::clamp<std::int64_t>(length, 0, maxLen), 1.0f);
        out.push_back({std::move(row)});
    }
    return out;
}

std::vector<float> Supertonic3LatentSampler::mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    std::vector<float> out;
    for (const auto& rows : Supertonic3UnicodeProcessor::mask(lengths, maxLen))
        out.insert(out.end(), rows.front().begin(), rows.front().end());
    return out;
}

Supertonic3LatentSampler::Latent Supertonic3LatentSampler::sampleNoisyLatent(const std::vector<float>& durations,
                                                                             std::int64_t sampleRate,
                                                                             std::int64_t baseChunkSize,
                                                                             std::int64_t chunkCompress,
                                                                             std::int64_t latentDim,
                                                                             std::function<float()> rng) {
    if (!rng) {
        // std::function needs a copyable callable; through the shared pointer its copies advance
        // one engine instead of repeating the same numbers.
        rng = [engine = std::make_shared<std::mt19937>(std::random_device{}())]() {
            return std::uniform_real_distribution<float>(0.0f, 1.0f)(*engine);
        };
    }
    Latent latent;
    latent.bsz = std::int64_t(durations.size());
    const std::int64_t chunk = baseChunkSize * chunkCompress;
    latent.channels = latentDim * chunkCompress;
    auto lengthOf = [&](float seconds) -> std::int64_t {
        const float samples = seconds * float(sampleRate);
        const std::int64_t count = std::isfinite(samples) && samples > 0 ? std::int64_t(samples) : 0;
        // Rounds up to whole latent frames. At 1000 Hz with a base of 100 and a compression of 3,
        // one second is 1000 samples and (1000 + 299) / 300 = 4 frames; half a second gives 2.
        return chunk > 0 ? (count + chunk - 1) / chunk : 0;
    };
    float longest = 0;
    for (float d : durations) longest = std::max(longest, d);
    latent.length = durations.empty() ? 0 : lengthOf(longest);
    latent.noisyLatent.resize(std::size_t(latent.bsz * latent.channels * latent.length));
    for (float& value : latent.noisyLatent) {
        float u1 = rng();
        const float u2 = rng();
        // The Box-Muller formula below takes the logarithm of u1, which is infinite at 0. The
        // floor also limits the noise to about 4.3 in size.
        if (u1 <= 0.0001f) u1 = 0.0001f;
        value = std::sqrt(-2.0f * std::log(u1)) * std::cos(2.0f * float(M_PI) * u2);
    }
    std::vector<std::int64_t> lengths;
    for (float d : durations) lengths.push_back(lengthOf(d));
    latent.latentMask = mask(lengths, latent.length);
    // Clears the noise past each item's own length so that it agrees with the mask. In the example
    // above, the half-second item of the batch keeps frames 0 and 1 and has 2 and 3 zeroed in each
    // channel.
    for (std::int64_t i = 0; i < latent.bsz; ++i)
        for (std::int64_t j = 0; j < latent.channels; ++j)
            for (std::int64_t k = lengths[std::size_t(i)]; k < latent.length; ++k)
                latent.noisyLatent[std::size_t((i * latent.channels + j) * latent.length + k)] = 0.0f;
    return latent;
}

namespace {
std::string shapeList(const std::vector<std::int64_t>& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// An empty shape counts as one element.
std::int64_t countOf(const std::vector<std::int64_t>& shape) {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}
}  // namespace

platform::ml::MLMultiArray Supertonic3MultiArray::makeFloat32(const std::vector<float>& values,
                                                              const std::vector<std::int64_t>& shape) {
    const std::int64_t count = countOf(shape);
    // Must come before the copy, whose size follows values while the array's size follows shape.
    // The copy is flat, so values must already be in the array's element order.
    if (std::int64_t(values.size()) != count)
        throw Supertonic3Error::invalidTensorShape("makeFloat32", std::to_string(count) + " (shape " + shapeList(shape) + ")",
                                                   std::to_string(values.size()));
    platform::ml::MLMultiArray array(shape, platform::ml::MLMultiArrayDataType::float32);
    std::memcpy(array.dataPointer(), values.data(), values.size() * 4);
    return array;
}

platform::ml::MLMultiArray Supertonic3MultiArray::makeInt32(const std::vector<std::int32_t>& values,
                                                            const std::vector<std::int64_t>& shape) {
    const std::int64_t count = countOf(shape);
    if (std::int64_t(values.size()) != count)
        throw Supertonic3Error::invalidTensorShape("makeInt32", std::to_string(count) + " (shape " + shapeList(shape) + ")",
                                                   std::to_string(values.size()));
    platform::ml::MLMultiArray array(shape, platform::ml::MLMultiArrayDataType::int32);
    std::memcpy(array.dataPointer(), values.data(), values.size() * 4);
    return array;
}

// Reads through value() and converts element by element, rather than copying raw memory as the
// makers do. A negative count yields an empty list.
std::vector<float> Supertonic3MultiArray::extractFloats(const platform::ml::MLMultiArray& array) {
    std::vector<float> out(std::size_t(std::max<std::int64_t>(array.count(), 0)));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(array.value(std::int64_t(i)));
    return out;
}

}  // namespace brookvoice
