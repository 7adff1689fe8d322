#pragma once
// The offer to record a call or meeting that automatic recording noticed.
#include <chrono>
#include <functional>

#include "scribwell/core/Recording/MeetingContext.h"

namespace scribwell {

class RecordOfferSurface {
public:
    using Time = std::chrono::system_clock::time_point;
    virtual ~RecordOfferSurface() = default;

    std::function<void()> onAccept, onDecline;

    virtual void show(const MeetingContext& context, Time until, Time now) = 0;
    virtual void close() = 0;
};

}  // namespace scribwell
