#pragma once
// The record request: "<identifier> <action>" under "veskapp.scribwell.record",
// acknowledged with the identifier alone under "veskapp.scribwell.record-ack".
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/ipc/DistributedNotifications.h"

namespace scribwell {

class RecordRequest {
public:
    enum class Action { start, stop, toggle };
    static constexpr const char* request = "veskapp.scribwell.record";
    static constexpr const char* acknowledged = "veskapp.scribwell.record-ack";

    static std::string rawValue(Action action);
    // Exact, case-sensitive.
    static std::optional<Action> action(const std::string& raw);

    static bool askRunningApp(Action action, double timeoutSeconds);
    // Acknowledges every well-formed request of this user, then calls `handler`.
    static std::unique_ptr<platform::DistributedNotifications::Observation> observe(std::function<void(Action)> handler);

    // The identifier and action of a request object; none when malformed.
    static std::optional<std::pair<QString, Action>> decode(const std::optional<QString>& object);
};

class SetupRequest {
public:
    static constexpr const char* show = "veskapp.scribwell.show-setup";
    static constexpr const char* acknowledged = "veskapp.scribwell.show-setup-ack";

    static bool askRunningApp(double timeoutSeconds);
    static std::unique_ptr<platform::DistributedNotifications::Observation> observe(std::function<void()> handler);
};

}  // namespace scribwell
