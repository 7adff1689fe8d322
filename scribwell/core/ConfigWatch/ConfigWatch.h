#pragma once
// One signal for every change of the configuration: the program's own
// writes (which post "scribwell.config.didChange" themselves) and outside
// edits, which `DiskWatch` notices by polling the file's fingerprint.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace scribwell {

class NotificationCenter;

class ConfigWatch {
public:
    // Ends its registration when it goes; no call comes after that.
    class Token {
    public:
        Token() = default;
        ~Token();
        Token(Token&&) noexcept;
        Token& operator=(Token&&) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;

    private:
        friend class ConfigWatch;
        struct State;
        std::shared_ptr<State> state_;
    };

    // Runs `handler` on the main thread for every change notice: at once
    // when the notice is posted there, else queued to the main queue.
    static Token observe(std::function<void()> handler);

    // Polls one file and posts the change notice when its fingerprint
    // changes. Watches from creation until it goes.
    class DiskWatch {
    public:
        // `every`: the polling interval (none: only follow the notices, never
        // post). The timer runs on the creating thread's event loop.
        DiskWatch(std::filesystem::path file, std::optional<std::chrono::milliseconds> every, NotificationCenter& center);
        ~DiskWatch();
        DiskWatch(const DiskWatch&) = delete;
        DiskWatch& operator=(const DiskWatch&) = delete;

        // One poll: posts once when the fingerprint differs from the last seen.
        void check();

        // "MTIME/SIZE/INODE" (modification time in seconds as the shortest
        // exact decimal with a fraction, "0.0" for zero); none when the
        // file's attributes can't be read.
        static std::optional<std::string> fingerprint(const std::filesystem::path& file);

    private:
        struct State;
        std::shared_ptr<State> state_;
        NotificationCenter& center_;
        std::unique_ptr<QTimer> timer_;
    };
};

}  // namespace scribwell
