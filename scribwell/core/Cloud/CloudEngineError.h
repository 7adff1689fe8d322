#pragma once
// What a cloud speech engine reports of its own (the HTTP layer's failures
// are CloudHTTP::Failure): no key, which the set-up can mend; an answer with
// no speech, which retrying doesn't change; and, for a service that runs the
// transcript as a job, the job's own failure and a wait that ran out.
#include <stdexcept>
#include <string>

#include "scribwell/core/Cloud/CloudService.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class CloudEngineError : public std::runtime_error, public TranscriptionFailure {
public:
    enum class Kind { transcriptFailed, noAPIKey, timedOut, empty };
    // "no <Service> API key — put one in …", with where this service's key may come from.
    static CloudEngineError noAPIKey(CloudService service);
    // "<service> returned no speech".
    static CloudEngineError empty(CloudService service);
    // The job's failure in the service's words (secrets taken out).
    static CloudEngineError transcriptFailed(CloudService service, const std::string& message);
    // The job is kept, to be waited for again.
    static CloudEngineError timedOut(CloudService service);

    Kind kind() const { return kind_; }
    CloudService service() const { return service_; }
    // The service's words for a failed job; empty otherwise.
    const std::string& message() const { return message_; }
    // No speech in the answer, or a job that found no spoken audio.
    bool isPermanent() const override;
    bool isEnvironmental() const override { return kind_ == Kind::noAPIKey; }

private:
    CloudEngineError(Kind kind, CloudService service, std::string text, std::string message = {})
        : std::runtime_error(std::move(text)), kind_(kind), service_(service), message_(std::move(message)) {}
    Kind kind_;
    CloudService service_;
    std::string message_;
};

}  // namespace scribwell
