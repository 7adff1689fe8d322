// Reading a language model's answer about the speakers, and holding each
// proposed name to the transcript: enough stated confidence and a quote that
// really occurs, so a guessing model can't put invented names on a meeting.
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/PostProcessing/Graphemes.h"
#include "scribwell/core/PostProcessing/SpeakerNamer.h"
#include "scribwell/core/PostProcessing/UnicodeText.h"
#include "scribwell/core/Sessions/TextTools.h"

namespace scribwell {
using nlohmann::json;

namespace {
std::optional<int64_t> milliseconds(double value) {
    // NaN, infinities and values too large for int64_t can't be cast with a defined result, so
    // they are turned away before the cast. The bound itself is excluded.
    if (!std::isfinite(value) || std::fabs(value) >= 1e12) return std::nullopt;
    // Fractions are cut towards zero: 1999.9 becomes 1999.
    return static_cast<int64_t>(std::trunc(value));
}

// Models write the time as a number or as a string, so 194000 and " 194000 " both give 194000. Any
// other type gives no time instead of failing the whole answer.
std::optional<int64_t> readAtMs(const json& value) {
    if (value.is_number()) return milliseconds(value.get<double>());
    if (!value.is_string()) return std::nullopt;
    std::string s = value.get<std::string>();
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    size_t e = s.find_last_not_of(" \t");
    s = s.substr(b, e - b + 1);
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over here. A
    // lone "+" leaves nothing to parse and is refused below.
    if (*first == '+') ++first;  // an explicit plus sign is a number too
    if (first == last) return std::nullopt;
    double parsed = 0;
    auto [ptr, ec] = std::from_chars(first, last, parsed);
    // The whole string must be consumed: "194000 ms" stops at the space and gives nullopt, not
    // 194000.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return milliseconds(parsed);
}

// A proposed name as it may be stored: on one line, without control
// characters, trimmed.
std::string storableProposedName(const std::string& proposed) {
    icu::UnicodeString flat = icu::UnicodeString::fromUTF8(Transcript::oneLine(proposed));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < flat.length();) {
        UChar32 c = flat.char32At(i);
        i += U16_LENGTH(c);
        // A tab is itself a control character, so it is tested first and becomes a space; dropping
        // it would join the words on either side.
        if (c == '\t')
            kept.append(u' ');
        else if (u_charType(c) != U_CONTROL_CHAR)
            kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return text::trimmed(out);
}

// A missing key, a null and a value of another type all count as "not given", so a careless
// optional field doesn't cost the rest of the answer.
std::optional<std::string> optionalText(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
}  // namespace

std::vector<SpeakerNamer::Proposal> SpeakerNamer::parse(const std::string& answer) {
    // Models often wrap the object in prose or a code fence. Taking everything from the first
    // opening brace to the last closing one strips that wrapping.
    size_t open = answer.find('{');
    size_t close = answer.rfind('}');
    if (open == std::string::npos || close == std::string::npos || open >= close)
        throw LLMError::malformedResponse("no JSON object in the answer");
    // With exceptions turned off, bad JSON comes back as a discarded value, so callers see an
    // LLMError and not the JSON library's own exception.
    json root = json::parse(answer.substr(open, close - open + 1), nullptr, false);
    const auto undecodable = [] { return LLMError::malformedResponse("couldn't decode the speaker mapping"); };
    if (root.is_discarded() || !root.is_object()) throw undecodable();
    auto speakers = root.find("speakers");
    if (speakers == root.end() || !speakers->is_array()) throw undecodable();
    std::vector<Proposal> out;
    for (const auto& element : *speakers) {
        // The structure is held strictly: one element that isn't an object, or has no text label,
        // fails the whole answer, and the proposals read before it are lost with it.
        if (!element.is_object()) throw undecodable();
        auto label = element.find("label");
        if (label == element.end() || !label->is_string()) throw undecodable();
        Proposal p;
        p.label = label->get<std::string>();
        p.name = optionalText(element, "name");
        p.confidence = optionalText(element, "confidence");
        p.quote = optionalText(element, "quote");
        if (auto at = element.find("at_ms"); at != element.end()) p.at_ms = readAtMs(*at);
        out.push_back(std::move(p));
    }
    return out;
}

// Normalises text so that a quote and the transcript compare equal despite case, punctuation and ё
// written as е. "Ну-ка, Фёдор!" gives "нука" and "федор": the hyphen is dropped without splitting
// the word. Both sides of a comparison must go through here.
std::vector<std::string> SpeakerNamer::words(const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(unicode_text::lowered(text));
    s.findAndReplace(icu::UnicodeString::fromUTF8("ё"), icu::UnicodeString::fromUTF8("е"));
    std::vector<std::string> out;
    icu::UnicodeString current;
    auto flush = [&] {
        if (current.isEmpty()) return;
        std::string w;
        current.toUTF8String(w);
        out.push_back(std::move(w));
        current.remove();
    };
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            flush();
        } else if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || c == '\'') {
            current.append(c);
        }
        // Anything else (punctuation, hyphens, dashes, symbols) is dropped in place.
    }
    // The last word has no white space after it, so it is still waiting in `current`.
    flush();
    return out;
}

namespace {
// Slides a window of the quote's length over `run` and accepts the first position with at most
// `tolerance` differing words. Words are compared place by place, so a misheard word costs one
// difference, while a left-out word shifts those after it. An empty `q` would match anything; the
// caller must rule it out.
bool windowMatches(const std::vector<std::string>& run, const std::vector<std::string>& q, size_t tolerance) {
    if (run.size() < q.size()) return false;
    for (size_t at = 0; at + q.size() <= run.size(); ++at) {
        size_t differences = 0;
        for (size_t k = 0; k < q.size() && differences <= tolerance; ++k)
            if (run[at + k] != q[k]) ++differences;
        if (differences <= tolerance) return true;
    }
    return false;
}

// Whether some segment's normalised words hold `word`.
bool transcriptSaysWord(const Transcript& transcript, const std::string& word) {
    for (const auto& s : transcript.segments)
        for (const auto& candidate : SpeakerNamer::words(s.text))
            if (candidate == word) return true;
    return false;
}
}  // namespace

// Looks for the quote in the words of the whole meeting first, then in each speaker's words alone.
// The second search finds a sentence that another speaker's segment interrupts, which the first
// would see as broken up.
bool SpeakerNamer::quoteAppears(const std::string& quote, const Transcript& transcript) {
    auto q = words(quote);
    if (q.size() < 2) return false;
    // A quote of four words or more may have one wrong word; one of two or three words must match
    // exactly, since a single difference there would leave too little evidence.
    size_t tolerance = q.size() >= 4 ? 1 : 0;
    std::vector<std::string> all;
    for (const auto& s : transcript.segments) {
        auto w = words(s.text);
        // Segments are joined into one run of words, so a quote may start in one segment and end
        // in the next.
        all.insert(all.end(), w.begin(), w.end());
    }
    if (windowMatches(all, q, tolerance)) return true;
    for (const auto& label : orderedLabels(transcript)) {
        std::vector<std::string> run;
        for (const auto& s : transcript.segments)
            if (s.speaker == label) {
                auto w = words(s.text);
                run.insert(run.end(), w.begin(), w.end());
            }
        if (windowMatches(run, q, tolerance)) return true;
    }
    return false;
}

// The exception for one-word quotes, which quoteAppears refuses. The quoted word must begin with
// the first word of the name and occur in the transcript. A prefix is enough so that inflected
// forms count: for the name "Фёдор", the quote "Фёдору" gives "федору", which starts with "федор".
bool SpeakerNamer::isCalledOut(const std::string& name, const std::string& quote, const Transcript& transcript) {
    auto n = words(name);
    auto w = words(quote);
    if (n.empty() || w.size() != 1) return false;
    const std::string& word = w.front();
    if (word.rfind(n.front(), 0) != 0) return false;
    return transcriptSaysWord(transcript, word);
}

// Checks run in order: a name is present, it is still not empty once cleaned, the confidence is
// high or medium, and the quote holds. Any failure returns the entry without a name but with the
// stated confidence. A missing or empty name is no error and isn't logged; the other two refusals
// are.
SpeakerNameRecord::Entry SpeakerNamer::accept(const Proposal& proposal, const Transcript& transcript,
                                              const std::function<void(const std::string&)>& log) {
    SpeakerNameRecord::Entry unnamed;
    unnamed.source = "model";
    unnamed.confidence = proposal.confidence;
    if (!proposal.name) return unnamed;
    std::string name = storableProposedName(*proposal.name);
    if (name.empty()) return unnamed;
    // Lower-cased for the comparison only, so "High" passes while the entry keeps the model's own
    // spelling. An unstated confidence becomes empty text and fails the test below.
    std::string confidence = proposal.confidence ? unicode_text::lowered(*proposal.confidence) : "";
    if (confidence != "high" && confidence != "medium") {
        log(proposal.label + ": \"" + name + "\" not confident enough (" +
            (proposal.confidence ? *proposal.confidence : std::string("unstated")) + ") \u2014 leaving the label");
        return unnamed;
    }
    if (proposal.quote &&
        (quoteAppears(*proposal.quote, transcript) || isCalledOut(name, *proposal.quote, transcript))) {
        SpeakerNameRecord::Entry accepted;
        accepted.name = name;
        accepted.source = "model";
        accepted.confidence = proposal.confidence;
        accepted.quote = proposal.quote;
        accepted.at_ms = proposal.at_ms;
        return accepted;
    }
    // Why the quote doesn't hold, truly: a quote of fewer than two words
    // counts only as the name called out, however often it was said.
    const std::string quoted = proposal.quote ? graphemes::prefix(*proposal.quote, 80) : std::string();
    std::string why = "isn't in the transcript";
    if (proposal.quote) {
        // A single word that was really said fails only because it isn't the name, so it gets the
        // second reason; a single word that was never said keeps the first.
        const auto quoteWords = words(*proposal.quote);
        if (quoteWords.empty() || (quoteWords.size() == 1 && transcriptSaysWord(transcript, quoteWords.front())))
            why = "is shorter than two words and isn't the name called out";
    }
    log(proposal.label + ": \"" + name + "\" dropped \u2014 its supporting quote \"" + quoted + "\" " + why);
    return unnamed;
}

}  // namespace scribwell
