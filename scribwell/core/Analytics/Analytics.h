#pragma once
// The vocabulary of property sets: property names, the three forms of a
// value, failure reasons, and the rules that reduce raw facts (a duration,
// an error, a changed setting, an engine and its model, a summary back-end
// and its model) to a few coarse, fixed values. Free text such as paths,
// addresses, names or keys never becomes a value.
//
// The system has no sink for property sets: they are built and dropped;
// nothing is stored or sent. Everything here is pure.
#include <exception>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace scribwell {

class Analytics {
public:
    enum class Property {
        trigger, surface, durationBucket, liveUsed, systemAudio, engine, backend, model, fallbackUsed, fromEngine,
        toEngine, component, outcome, asset, artifact, reason, setupVersion, key, value
    };
    static const std::vector<Property>& allProperties();
    static std::string rawValue(Property property);
    static std::optional<Property> property(std::string_view raw);

    // text, number or flag.
    using Value = std::variant<std::string, double, bool>;
    using PropertySet = std::map<Property, Value>;

    enum class Reason {
        noNetwork, noKey, noModel, usageLimit, audioMissing, audioTooShort, refused, timedOut, httpError, quit, unknown
    };
    static std::string rawValue(Reason reason);

    static Reason reason(const std::exception& error);
    static Reason reason(const std::exception_ptr& error);
    static Value durationBucket(double seconds);
    // `value` null: the setting was cleared.
    static std::optional<std::pair<std::string, Value>> reportableChange(const std::vector<std::string>& path,
                                                                         const nlohmann::json* value);
};

class AnalyticsCatalogue {
public:
    struct SettingKind {
        bool toggle = false;
        std::vector<std::string> options;  // a choice's allowed values
        bool operator==(const SettingKind&) const = default;
        static SettingKind choice(std::vector<std::string> options) { return {false, std::move(options)}; }
        static SettingKind makeToggle() { return {true, {}}; }
    };
    // Changes of these keys are never reported.
    static const std::vector<std::string>& neverReported();
    static std::map<std::string, SettingKind> reportableSettings();
    static std::string transcriptionModel(const std::string& engine, const std::string& provenance);
    static std::string summaryModel(const std::string& backend, const std::optional<std::string>& model);
};

}  // namespace scribwell
