#pragma once
// Text from outside the program (titles from calendar files and "meta.json",
// folder names, answers of services) reaches the terminal through the
// commands' output. Control characters and escape sequences in it could move
// the cursor, rewrite earlier lines, retitle the window or worse, so they are
// taken out of everything the commands print, by the one filter every line
// and name from outside goes through (platform::PrintableText).
#include <memory>

namespace scribwell {

class TerminalText {
public:
    // Filters std::cout and std::cerr while it lives.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        class Buffer;
        std::unique_ptr<Buffer> out_, err_;
    };
};

}  // namespace scribwell
