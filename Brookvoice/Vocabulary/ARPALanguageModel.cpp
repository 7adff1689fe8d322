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

    explicit ARPALineReader(int fd) : fd_(fd) {}
    ~ARPALineReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    static std::optional<int> open(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        return fd;
    }

    // The next line, trimmed; nothing at the end or at bytes that are not UTF-8.
    std::optional<std::string> readLine() {
        for (;;) {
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
            scanned_ -= begin_;
            begin_ = 0;
            char chunk[chunkSize];
            ssize_t count;
            do {
                count = ::read(fd_, chunk, chunkSize);
            } while (count < 0 && errno == EINTR);
            if (count > 0)
                buffer_.append(chunk, static_cast<std::size_t>(count));
            else
                eof_ = true;
        }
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
    if (field.empty() || std::isspace(static_cast<unsigned char>(field.front()))) return std::nullopt;
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const float value = strtof_l(field.c_str(), &end, posix);
    if (end == field.c_str() || *end != '\0') return std::nullopt;
    return value;
}

std::vector<std::string> splitOnTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        if (tab == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// The words of a field, split at runs of spaces.
std::vector<std::string> splitOnSpaces(const std::string& field) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while ((start = field.find_first_not_of(' ', start)) != std::string::npos) {
        const auto end = field.find(' ', start);
        words.push_back(field.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end;
    }
    return words;
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
    const auto fd = ARPALineReader::open(file);
    if (!fd) throw ARPAError::cannotOpen(file.string());
    ARPALineReader reader(*fd);
    ARPALanguageModel model;
    std::string section;
    while (auto next = reader.readLine()) {
        const std::string& line = *next;
        if (line.empty() || line.rfind("\\data\\", 0) == 0) continue;
        if (line == "\\end\\") break;
        if (line.front() == '\\') {
            section = line;
            continue;
        }
        if (line.rfind("ngram ", 0) == 0) continue;
        const auto fields = splitOnTabs(line);
        const auto value = parseField(fields[0]);
        if (!value) {
            arpaLogger().warning("Skipping malformed ARPA line: " + line);
            continue;
        }
        const float logProb = *value * log10ToNat;
        if (section == "\\1-grams:") {
            if (fields.size() < 2) continue;
            float backoff = 0;
            if (fields.size() >= 3)
                if (auto weight = parseField(fields[2])) backoff = *weight * log10ToNat;
            model.unigrams[fields[1]] = {logProb, backoff};
        } else if (section == "\\2-grams:") {
            // Either both words in one field, separated by spaces (as the
            // usual language-model tools write it), or one tab-separated
            // field per word.
            std::vector<std::string> words = fields.size() >= 2 ? splitOnSpaces(fields[1]) : std::vector<std::string>{};
            std::size_t weightField = 2;
            if (words.size() > 2) continue;  // not a bigram
            if (words.size() < 2) {
                if (fields.size() < 3) continue;
                words = {fields[1], fields[2]};
                weightField = 3;
            }
            float backoff = 0;
            if (fields.size() > weightField)
                if (auto weight = parseField(fields[weightField])) backoff = *weight * log10ToNat;
            model.bigrams[words[0]][words[1]] = {logProb, backoff};
        }
    }
    return model;
}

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
