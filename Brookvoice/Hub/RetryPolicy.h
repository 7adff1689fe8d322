#pragma once
// Which failures of a network step deserve another attempt, which are
// cancellations, and the retry loop with exponential back-off that honours a
// server's Retry-After.
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "platform/dispatch/TaskLocal.h"

namespace brookvoice {

class RetryPolicy {
public:
    // Wraps the error of a failed attempt for one pass through the loop when
    // the server asked to wait; the loop rethrows only `underlying`.
    class RetryAfterHint : public std::exception {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter)
            : underlying_(std::move(underlying)), retryAfter_(retryAfter), text_(describeError(underlying_)) {}
        std::exception_ptr underlying() const { return underlying_; }
        double retryAfter() const { return retryAfter_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        std::exception_ptr underlying_;
        double retryAfter_;
        std::string text_;
    };

    static bool isRetryable(std::exception_ptr error);
    static bool isCancellation(std::exception_ptr error);

    // How the loop waits between attempts: sleeps, throwing
    // platform::CancelledError when `stop` is requested. A test binds its own
    // for the current task (and the tasks it starts) with `SleepOverride`.
    using Sleeper = std::function<void(double seconds, std::stop_token stop)>;
    static void sleep(double seconds, std::stop_token stop);
    class SleepOverride {
    public:
        explicit SleepOverride(Sleeper sleeper) : binding_(sleeperSlot(), std::move(sleeper)) {}

    private:
        platform::TaskLocal<Sleeper>::Binding binding_;
    };

    // Runs `operation(attempt)` (attempt counting from 1) until it returns,
    // the attempts are spent or a failure is not worth retrying.
    template <class Operation>
    static auto withRetry(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
                          Operation&& operation, std::stop_token stop = {}) -> decltype(operation(1)) {
        if (maxAttempts < 1) throw std::invalid_argument("maxAttempts must be at least 1");
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr failure;
            try {
                return operation(attempt);
            } catch (...) {
                failure = std::current_exception();
            }
            auto [underlying, hint] = unwrap(failure);
            if (attempt == maxAttempts || !isRetryable(underlying)) std::rethrow_exception(underlying);
            const double backoff = minBackoff * std::pow(2.0, attempt - 1);
            const double capped = std::min(hint, 30.0);
            const bool hintWins = capped > backoff;
            const double delay = hintWins ? capped : backoff;
            char formatted[32];
            std::snprintf(formatted, sizeof formatted, "%.1f", delay);
            logger.warning("Download attempt " + std::to_string(attempt) + " for " + label +
                           " failed: " + describeError(underlying) + ". Retrying in " + formatted + "s" +
                           (hintWins ? " (server Retry-After)" : "") + ".");
            waitBeforeRetry(delay, stop);
        }
    }

private:
    static platform::TaskLocal<Sleeper>& sleeperSlot();
    static std::pair<std::exception_ptr, double> unwrap(std::exception_ptr error);
    static void waitBeforeRetry(double seconds, std::stop_token stop);
};

}  // namespace brookvoice
