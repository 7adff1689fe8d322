/*
 * Typed getters over one JSON object. Each of them fetches its value through `member`, tests the
 * JSON type before converting, and reports a mismatch through `wrongType`, so the library's own
 * silent conversions, such as a boolean read as a number, do not happen.
 */
#pragma once
// Strict reading of the members of a diarization record's JSON object: a
// missing key throws nlohmann::json::out_of_range, a value of another type
// nlohmann::json::type_error. Include from source files only.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brookvoice::json_fields {

// Uses id 302, the library's own id for a value of the wrong type, so callers handle these errors
// and its native ones alike.
[[noreturn]] inline void wrongType(const std::string& key) {
    throw nlohmann::json::type_error::create(302, "value of key '" + key + "' has the wrong type", nullptr);
}

// The reference points into `json`, which must outlive it.
inline const nlohmann::json& member(const nlohmann::json& json, const std::string& key) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "expected an object", nullptr);
    return json.at(key);
}

inline double number(const nlohmann::json& json, const std::string& key) {
    const auto& value = member(json, key);
    // Integers pass too: 3 reads as 3.0.
    if (!value.is_number()) wrongType(key);
    return value.get<double>();
}

inline std::int64_t integer(const nlohmann::json& json, const std::string& key) {
    const auto& value = member(json, key);
    // A number parsed as 3.0 is floating point and is refused.
    if (!value.is_number_integer()) wrongType(key);
    return value.get<std::int64_t>();
}

inline bool boolean(const nlohmann::json& json, const std::string& key) {
    const auto& value = member(json, key);
    if (!value.is_boolean()) wrongType(key);
    return value.get<bool>();
}

inline std::string text(const nlohmann::json& json, const std::string& key) {
    const auto& value = member(json, key);
    if (!value.is_string()) wrongType(key);
    return value.get<std::string>();
}

template <class T>
std::vector<T> numbers(const nlohmann::json& json, const std::string& key) {
    const auto& value = member(json, key);
    if (!value.is_array()) wrongType(key);
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // One element that is not a number rejects the whole array, under the array's key.
        if (!element.is_number()) wrongType(key);
        out.push_back(element.get<T>());
    }
    return out;
}

}  // namespace brookvoice::json_fields
