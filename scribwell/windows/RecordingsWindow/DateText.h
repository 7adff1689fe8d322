#pragma once
// The one date formatter of the recordings window's texts: the user's locale
// with its language replaced by the interface language ("en" or "ru"; the
// region and its conventions kept), and the locale's own pattern for a date
// template such as "dMMMMy" or "Hm".
#include <memory>
#include <string>

#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {

class DateText {
public:
    // A formatter for the skeleton `dateTemplate` in the interface language.
    static DateText formatter(const std::string& dateTemplate);
    // The ICU locale identifier the formatters use now ("en_GB", "ru_RU").
    static std::string localeIdentifier();

    std::string string(SystemTime time) const;
    // The pattern chosen for the template ("d MMMM y").
    const std::string& pattern() const;

private:
    struct Impl;
    explicit DateText(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace scribwell
