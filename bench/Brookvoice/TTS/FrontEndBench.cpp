// Throughput of the synthesis front end on one core.
//
//   tts_frontend_bench --benchmark_filter=English   English text through the
//       number normaliser, then word by word through the pronunciation
//       lexicon (case-sensitive table first, then the lower-case one), the
//       way the English phonemizers read it. Target: at least 100,000 words
//       per second ("items_per_second").
//   tts_frontend_bench --benchmark_filter=LexiconLoad   loading and filtering
//       a 100,000-word lexicon file.
//   tts_frontend_bench --benchmark_filter=Mandarin   Mandarin text with
//       numbers through the whole pipeline (no polyphone model), reported in
//       characters per second.
//
// The lexicon is made up: 100,000 words of letters with three to eight
// phoneme tokens each; the text is a mix of those words, capitalised words,
// punctuation and about one number in twelve words (cardinals, decimals,
// ordinals, times). The Mandarin dictionary reads 3,000 characters and
// 5,000 two- to four-character phrases.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/EnglishTextNormalizer.h"
#include "Brookvoice/TTS/FrontEnd/LexiconAssetCache.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2P.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinNumberNormalizer.h"

using namespace brookvoice;

namespace {

// The order and count matter: the lexicon generator draws indexes 0 to 23 into this list, and
// LexiconLoad leaves out its last four entries.
const std::vector<std::string> phonemes = {"a", "b", "d", "e", "f", "h", "i", "k", "l", "m", "n", "o",
                                           "p", "s", "t", "u", "v", "w", "z", "æ", "ə", "ɪ", "ʊ", "ŋ"};

struct Lexicon {
    std::filesystem::path folder;
    std::vector<std::string> words;
};

// Generates the words and writes the JSON file on the first call; later calls return the same
// object. The fixed seed repeats the word list from run to run with the same standard library.
// main deletes the folder at the end.
const Lexicon& lexiconFile() {
    static const Lexicon lexicon = [] {
        Lexicon out;
        std::mt19937 rng(7);
        nlohmann::json lower = nlohmann::json::object(), cased = nlohmann::json::object();
        std::uniform_int_distribution<int> letter('a', 'z'), length(3, 9), count(3, 8), token(0, 23);
        while (out.words.size() < 100000) {
            std::string word;
            for (int i = length(rng); i > 0; --i) word += static_cast<char>(letter(rng));
            // A repeated word is drawn again without adding to the list, so the loop ends with
            // exactly 100,000 different words.
            if (lower.contains(word)) continue;
            nlohmann::json tokens = nlohmann::json::array();
            for (int i = count(rng); i > 0; --i) tokens.push_back(phonemes[static_cast<std::size_t>(token(rng))]);
            lower[word] = tokens;
            // Every 50th word, 2,000 in all, also gets an entry with a capital first letter.
            // Subtracting 32 turns an ASCII lower-case letter into its capital, 'h' (104) into 'H'
            // (72), and holds only because words are drawn from a to z.
            if (out.words.size() % 50 == 0) cased[std::string(1, static_cast<char>(word[0] - 32)) + word.substr(1)] = tokens;
            out.words.push_back(word);
        }
        out.folder = std::filesystem::temp_directory_path() / ("tts-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(out.folder);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // any cache loads it.
        std::ofstream(out.folder / "us_lexicon_cache.json") << nlohmann::json{{"lower", lower}, {"caseSensitive", cased}}.dump();
        return out;
    }();
    return lexicon;
}

std::string englishText(std::size_t words) {
    const auto& lexicon = lexiconFile();
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, lexicon.words.size() - 1);
    const std::vector<std::string> numbers = {"42", "3.14", "21st", "7:30pm", "2024", "007", "1,000", "5th", "19.99"};
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
        // Every twelfth slot is a number, chosen by its position: slot 11 takes entry 11 % 9 = 2,
        // "21st".
        if (i % 12 == 11) {
            text += numbers[i % numbers.size()];
        } else {
            std::string word = lexicon.words[pick(rng)];
            // A capitalised word is usually not in the case-sensitive table, which covers one word
            // in 50, so it mostly exercises the fall back to the lower-case table.
            if (i % 10 == 0) word[0] = static_cast<char>(word[0] - 32);
            text += word;
        }
        // The full stop is tested first, so at slot 104, where both conditions hold, it wins over
        // the comma. Each branch ends in a space, which is what the reader splits on.
        text += i % 15 == 14 ? ". " : i % 7 == 6 ? ", " : " ";
    }
    return text;
}

// Reads normalised text word by word through the two tables; returns the
// number of words read.
std::size_t phonemize(const std::string& text, const LexiconAssetCache::Lexicons& tables, std::vector<std::string>& out) {
    std::size_t words = 0;
    for (std::string_view piece : text::splitOnSpaces(text)) {
        while (!piece.empty() && (piece.back() == '.' || piece.back() == ',')) piece.remove_suffix(1);
        if (piece.empty()) continue;
        // Counted before the lookups, so a word found in neither table still counts as read but
        // adds no tokens.
        ++words;
        const std::string word(piece);
        // An entry with no tokens is treated as absent, and the word goes on to the lower-case
        // table.
        if (auto found = tables.caseSensitive.find(word); found != tables.caseSensitive.end() && !found->second.empty()) {
            out.insert(out.end(), found->second.begin(), found->second.end());
            continue;
        }
        if (auto found = tables.word.find(text::lowercased(word)); found != tables.word.end())
            out.insert(out.end(), found->second.begin(), found->second.end());
    }
    return words;
}

void EnglishNormaliseAndPhonemize(benchmark::State& state) {
    LexiconAssetCache cache;
    cache.ensureLoaded(lexiconFile().folder, std::unordered_set<std::string>(phonemes.begin(), phonemes.end()));
    const auto tables = cache.lexicons();
    const std::string text = englishText(10000);
    std::vector<std::string> out;
    std::size_t words = 0;
    for (auto _ : state) {
        // clear keeps the vector's capacity, so later passes append without growing it again.
        out.clear();
        // Words are counted after normalising, so a number written out as several words adds
        // several items.
        words += phonemize(EnglishTextNormalizer::normalize(text), tables, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(words));
    // Size after the last pass alone, because the vector is emptied at the start of each one.
    state.counters["tokens_per_pass"] = static_cast<double>(out.size());
}
BENCHMARK(EnglishNormaliseAndPhonemize)->Unit(benchmark::kMillisecond);

void LexiconLoad(benchmark::State& state) {
    // Allows 20 of the 24 phonemes, leaving out "ə", "ɪ", "ʊ" and "ŋ", so the filter meets tokens
    // outside its set.
    const std::unordered_set<std::string> allowed(phonemes.begin(), phonemes.end() - 4);
    for (auto _ : state) {
        // A new cache for each pass, so that no pass finds the lexicon already loaded by an
        // earlier one.
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFile().folder, allowed);
        benchmark::DoNotOptimize(cache.lexicons().word.size());
    }
}
BENCHMARK(LexiconLoad)->Unit(benchmark::kMillisecond);

// Expects an empty vector and fills it in code point order, so that characters[k] is U+4E00 + k;
// the phrases below and the caller both draw from it.
MandarinPinyinDict mandarinDict(std::vector<std::string>& characters) {
    const std::vector<std::string> syllables = {"mā", "hǎo", "nǐ", "shì", "zhōng", "guó", "rén", "xué", "shēng", "lǜ",
                                                "yī", "bù", "de", "le", "wǒ", "tā", "men", "huà", "qù", "lái"};
    MandarinPinyinDict::Singles singles;
    for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) {
        std::vector<std::string> readings = {syllables[c % syllables.size()]};
        // About one character in nine gets a second reading. U+4E03 is 19971, a multiple of 9: its
        // first reading is entry 19971 % 20 = 11, "bù", and its second entry 6657 % 20 = 17,
        // "huà".
        if (c % 9 == 0) readings.push_back(syllables[(c / 3) % syllables.size()]);
        singles[static_cast<std::uint32_t>(c)] = readings;
        characters.push_back(text::utf8(std::u32string(1, c)));
    }
    MandarinPinyinDict::Phrases phrases;
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1), length(2, 4);
    // Drawing a phrase twice only overwrites its entry, so the loop runs until 5,000 different
    // ones exist.
    while (phrases.size() < 5000) {
        std::string phrase;
        std::vector<std::string> readings;
        for (std::size_t i = length(rng); i > 0; --i) {
            const std::size_t k = pick(rng);
            phrase += characters[k];
            // One reading for each character, picked by position in the list and not by code
            // point: U+4E00 reads "mā" in a phrase but "shēng" alone, as 19968 % 20 = 8.
            readings.push_back(syllables[k % syllables.size()]);
        }
        phrases[phrase] = readings;
    }
    return MandarinPinyinDict(phrases, singles);
}

void MandarinPipeline(benchmark::State& state) {
    std::vector<std::string> characters;
    // Building the dictionary is also what fills characters, so this has to come before the text
    // is drawn from it.
    const MandarinG2P g2p(mandarinDict(characters), std::nullopt, nullptr);
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
    std::string text;
    std::size_t count = 0;
    for (int i = 0; i < 2000; ++i) {
        text += characters[pick(rng)];
        ++count;
        // The date with its comma is 11 characters. Over 2000 steps it is added 50 times and the
        // full stop 80 times, so count ends at 2000 + 550 + 80 = 2630 characters, not bytes.
        if (i % 40 == 39) text += "2024年3月15日，", count += 11;
        if (i % 25 == 24) text += "。", ++count;
    }
    std::size_t processed = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g2p.phonemize(text).size());
        processed += count;
    }
    // kIsRate divides the total over all passes by the measured time, so it needs the running sum
    // and not the count of one pass.
    state.counters["chars_per_second"] = benchmark::Counter(static_cast<double>(processed), benchmark::Counter::kIsRate);
}
BENCHMARK(MandarinPipeline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the benchmarks have run, since they load the lexicon from this folder.
    std::filesystem::remove_all(lexiconFile().folder);
    return 0;
}
