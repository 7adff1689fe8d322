/*
 * Reads a back-off model line by line into two lookup tables and scores words against them. A
 * buffered reader yields trimmed lines, the loader follows the section headings to decide which
 * table a record belongs to, and probabilities are converted to natural logarithms on the way in.
 * Scoring only reads the finished tables, so a sum of scores needs no further conversion.
 */
#include "Brookvoice/Vocabulary/ARPALanguageModel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

namespace {

const AppLogger& arpaLogger() {
    static const AppLogger value("ARPALanguageModel");
    return value;
}

// Hands out the file's lines, reading it in 64 KiB chunks.
class ARPALineReader {
public:
    static constexpr std::size_t chunkSize = 65536;

    // Takes ownership of the descriptor and closes it on destruction; copying is disabled so that
    // it is closed only once.
    explicit ARPALineReader(int fd) : fd_(fd) {}
    ~ARPALineReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    // Returns a bare descriptor, which the caller must hand to a reader at once for it to be
    // closed. O_CLOEXEC keeps it from leaking into programs started by exec.
    static std::optional<int> open(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        return fd;
    }

    // The next line, trimmed; nothing at the end or at bytes that are not UTF-8.
    std::optional<std::string> readLine() {
        for (;;) {
            // Resumes where the last search stopped, so a line spanning many chunks is not
            // searched again from its start after each read.
            const auto newline = buffer_.find('\n', std::max(begin_, scanned_));
            if (newline != std::string::npos) {
                const std::string line = buffer_.substr(begin_, newline - begin_);
                begin_ = newline + 1;
                scanned_ = begin_;
                return decoded(line);
            }
            scanned_ = buffer_.size();
            if (eof_) break;
            // Only the unread remainder is kept.
            buffer_.erase(0, begin_);
            // Both offsets shift with the erased bytes: with 65536 bytes buffered and begin_ at
            // 65500, 36 bytes remain and scanned_ becomes 36.
            scanned_ -= begin_;
            begin_ = 0;
            char chunk[chunkSize];
            ssize_t count;
            // A read interrupted by a signal is repeated. Zero bytes or any other error ends the
            // input.
            do {
                count = ::read(fd_, chunk, chunkSize);
            } while (count < 0 && errno == EINTR);
            if (count > 0)
                buffer_.append(chunk, static_cast<std::size_t>(count));
            else
                eof_ = true;
        }
        // The last line may lack a line feed. Clearing the buffer makes the following call return
        // nothing.
        if (begin_ >= buffer_.size()) return std::nullopt;
        const std::string rest = buffer_.substr(begin_);
        buffer_.clear();
        begin_ = scanned_ = 0;
        return decoded(rest);
    }

private:
    static std::optional<std::string> decoded(const std::string& bytes) {
        if (!text::isValidUtf8(bytes)) return std::nullopt;
        return text::trimWhitespaceAndNewlines(bytes);
    }

    int fd_;
    std::string buffer_;
    std::size_t begin_ = 0;    // first unread byte
    std::size_t scanned_ = 0;  // bytes before this hold no line feed
    bool eof_ = false;
};

// A float that takes up the whole field.
std::optional<float> parseField(const std::string& field) {
    // strtof would skip leading white space, so such a field is refused first.
    if (field.empty() || std::isspace(static_cast<unsigned char>(field.front()))) return std::nullopt;
    // A fixed "C" locale keeps the decimal point a dot whatever locale the process uses. It is
    // created once and kept for the life of the process.
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const float value = strtof_l(field.c_str(), &end, posix);
    // Trailing characters disqualify the field: "-0.7x" is not a number.
    if (end == field.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// The fields of a record: the text between runs of spaces and tabs.
std::vector<std::string> fieldsOf(const std::string& line) {
    static constexpr const char* blanks = " \t";
    std::vector<std::string> fields;
    std::size_t start = 0;
    while ((start = line.find_first_not_of(blanks, start)) != std::string::npos) {
        const auto end = line.find_first_of(blanks, start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end;
    }
    return fields;
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
    const auto fd = ARPALineReader::open(file);
    if (!fd) throw ARPAError::cannotOpen(file.string());
    // The reader owns the descriptor from here on, so it is closed on every way out, exceptions
    // included.
    ARPALineReader reader(*fd);
    ARPALanguageModel model;
    std::string section;
    // Ends at the end of input, at the closing marker, or at a line that is not valid UTF-8;
    // records read up to then are kept.
    while (auto next = reader.readLine()) {
        const std::string& line = *next;
        if (line.empty() || line.rfind("\\data\\", 0) == 0) continue;
        // Must come before the heading test, since this marker starts with a backslash too.
        if (line == "\\end\\") break;
        if (line.front() == '\\') {
            section = line;
            continue;
        }
        // The count lines of the header are passed over here; otherwise each would be logged as
        // malformed.
        if (line.rfind("ngram ", 0) == 0) continue;
        const auto fields = fieldsOf(line);
        if (fields.empty()) continue;
        const auto value = parseField(fields[0]);
        if (!value) {
            arpaLogger().warning("Skipping malformed ARPA line: " + line);
            continue;
        }
        // A stored -0.7 becomes about -1.612.
        const float logProb = *value * log10ToNat;
        // The fields after the words: the back-off weight, when it is a number.
        const auto backoffAt = [&](std::size_t index) {
            if (fields.size() > index)
                if (auto weight = parseField(fields[index])) return *weight * log10ToNat;
            return 0.0f;
        };
        // In "-0.7 the cat -0.3" the words are fields 1 and 2 and the weight is field 3. A
        // repeated n-gram replaces the earlier one, and records under other headings fall through.
        if (section == "\\1-grams:") {
            if (fields.size() < 2) continue;
            model.unigrams[fields[1]] = {logProb, backoffAt(2)};
        } else if (section == "\\2-grams:") {
            if (fields.size() < 3) continue;
            model.bigrams[fields[1]][fields[2]] = {logProb, backoffAt(3)};
        }
    }
    // A model with neither would score every word as unknown: a file of
    // another kind, or one whose records could not be read, is no model.
    if (model.unigrams.empty() && model.bigrams.empty()) throw ARPAError::noNGrams(file.string());
    return model;
}

// With an unseen pair, a back-off of -0.691 for prev and -1.612 for the word give -2.303. A prev
// without a unigram adds 0. Lookups are exact, so case matters.
float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    float backoff = 0;
    const std::string key(word);
    if (prev) {
        const std::string previous(*prev);
        if (const auto outer = bigrams.find(previous); outer != bigrams.end()) {
            if (const auto inner = outer->second.find(key); inner != outer->second.end()) return inner->second.logProb;
        }
        if (const auto unigram = unigrams.find(previous); unigram != unigrams.end()) backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(key);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace brookvoice
