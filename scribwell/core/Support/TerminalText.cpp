/*
 * Puts a filtering buffer in front of std::cout and std::cerr for the life of a Scope. Each stream
 * has its own filter, so an unfinished sequence in one does not affect the other.
 */
#include "scribwell/core/Support/TerminalText.h"

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/text/PrintableText.h"

namespace scribwell {

class TerminalText::Scope::Buffer : public std::streambuf {
public:
    Buffer(std::ostream& stream) : stream_(stream), target_(stream.rdbuf()) { stream_.rdbuf(this); }
    ~Buffer() override {
        // The stream gets its old buffer back first; then whatever the filter still held is
        // written there and flushed.
        stream_.rdbuf(target_);
        const std::string rest = filter_.finish();
        target_->sputn(rest.data(), static_cast<std::streamsize>(rest.size()));
        target_->pubsync();
    }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        // No put area is set, so single characters arrive here and take the same locked path as
        // whole blocks.
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Threads write the standard streams at once: the filter's state is
        // theirs in turn.
        std::lock_guard lock(mutex_);
        const std::string kept = filter_.feed(std::string_view(s, static_cast<size_t>(n)));
        target_->sputn(kept.data(), static_cast<std::streamsize>(kept.size()));
        // Reports all n as taken even when some were filtered out; a smaller count would put the
        // stream into a failed state.
        return n;
    }
    int sync() override { return target_->pubsync(); }

private:
    std::ostream& stream_;
    std::streambuf* target_;
    std::mutex mutex_;
    platform::PrintableText::Filter filter_;
};

TerminalText::Scope::Scope()
    : out_(std::make_unique<Buffer>(std::cout)), err_(std::make_unique<Buffer>(std::cerr)) {}

TerminalText::Scope::~Scope() = default;

}  // namespace scribwell
