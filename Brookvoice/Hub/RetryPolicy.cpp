/*
 * Sorts a failed attempt's exception into retryable, cancelled or neither, and does the waiting
 * between attempts. Errors arrive as std::exception_ptr, so each check rethrows the pointer and
 * lets the catch clauses pick out the type. The retry loop in the header first strips the server's
 * wait hint with unwrap, then asks isRetryable, then calls waitBeforeRetry. That order matters,
 * because isRetryable does not look inside a RetryAfterHint and would answer false for one.
 */
#include "Brookvoice/Hub/RetryPolicy.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "Brookvoice/Hub/DomainError.h"
#include "platform/dispatch/Tasks.h"
#include "platform/net/HttpClient.h"

namespace brookvoice {
namespace {

bool isRetryableURLCode(int code) {
    switch (code) {
        case -1001:  // timed out
        case -1004:  // cannot connect to host
        case -1003:  // cannot find host
        case -1005:  // network connection lost
        case -1009:  // not connected to the internet
        case -1006:  // DNS lookup failed
        case -1200:  // secure connection failed
        case -1008:  // resource unavailable
            return true;
        default:
            return false;
    }
}

}  // namespace

// A function-local static gives SleepOverride and waitBeforeRetry the same slot, built on first
// use.
platform::TaskLocal<RetryPolicy::Sleeper>& RetryPolicy::sleeperSlot() {
    static platform::TaskLocal<Sleeper> slot;
    return slot;
}

void RetryPolicy::sleep(double seconds, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto nanos = std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
    // Nothing notifies `wake` and the predicate stays false, so only the elapsed time or a stop
    // request ends the wait. The result is false either way, which is why the token is asked
    // afterwards.
    wake.wait_for(lock, stop, nanos, [] { return false; });
    if (stop.stop_requested()) throw platform::CancelledError();
}

// A bound sleeper replaces the real wait entirely, cancellation included. The loop calls this
// outside its try block, so whatever is thrown here ends the retries.
void RetryPolicy::waitBeforeRetry(double seconds, std::stop_token stop) {
    if (auto sleeper = sleeperSlot().get()) {
        sleeper(seconds, stop);
        return;
    }
    sleep(seconds, stop);
}

// `error` must not be null. Without a hint the wait is 0.0, which never beats a back-off of zero
// or more.
std::pair<std::exception_ptr, double> RetryPolicy::unwrap(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RetryAfterHint& hint) {
        return {hint.underlying(), hint.retryAfter()};
    } catch (...) {
        return {error, 0.0};
    }
}

bool RetryPolicy::isRetryable(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::NetError& e) {
        return isRetryableURLCode(e.rawCode());
    } catch (const DownloadError& e) {
        switch (e.kind()) {
            case DownloadError::Kind::rateLimited:
            case DownloadError::Kind::invalidArtifact: return true;
            case DownloadError::Kind::downloadFailed:
                // A failed download is judged by its cause: HTTP 503 is retried, 404 is not, and a
                // missing cause falls through to false.
                try {
                    if (e.underlying()) std::rethrow_exception(e.underlying());
                } catch (const DomainError& u) {
                    return u.domain() == DomainError::httpDomain && u.code() >= 500 && u.code() <= 599;
                } catch (...) {
                }
                return false;
            default: return false;
        }
    } catch (const DomainError& e) {
        return e.domain() == DomainError::urlDomain && isRetryableURLCode(e.code());
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancelledError&) {
        return true;
    } catch (const platform::NetError& e) {
        return e.code() == platform::UrlErrorCode::cancelled;
    } catch (const DomainError& e) {
        // Follows the chain of underlying errors, so a cancellation wrapped in other errors is
        // still found. `keep` owns the error `current` points to, and `seen` ends the walk if the
        // chain loops back on itself.
        std::set<const DomainError*> seen;
        const DomainError* current = &e;
        std::shared_ptr<const DomainError> keep;
        while (current) {
            if ((current->domain() == DomainError::urlDomain && current->code() == -999) ||
                (current->domain() == DomainError::fileDomain && current->code() == DomainError::userCancelledCode))
                return true;
            seen.insert(current);
            keep = current->underlying();
            if (!keep || seen.count(keep.get())) return false;
            current = keep.get();
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace brookvoice
