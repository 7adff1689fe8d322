/*
 * Makes date formatters that follow the interface language and the user's region, and turns times
 * into text with them. A request works out the current locale, looks for a formatter already made
 * for that locale and template, and builds and keeps one if there is none. DateText objects are
 * light handles on the cached formatter, so formatting takes the formatter's own lock, separate
 * from the cache's.
 */
#include "scribwell/windows/RecordingsWindow/DateText.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/RecordingsWindow/LocalCalendar.h"

namespace scribwell {

struct DateText::Impl {
    std::string pattern;
    std::unique_ptr<icu::SimpleDateFormat> format;
    mutable std::mutex lock;  // a formatter is not safe to share between threads
};

std::string DateText::localeIdentifier() {
    std::string language = interface_language::current() == InterfaceLanguage::russian ? "ru" : "en";
    std::string region = LocalCalendar::region();
    // Russian with the region GB gives ru_GB; with no region it gives ru_RU.
    return region.empty() ? (language == "ru" ? "ru_RU" : "en_US") : language + "_" + region;
}

DateText DateText::formatter(const std::string& dateTemplate) {
    // Pattern generators take milliseconds to make: one per locale, and one
    // formatter per locale and template, for the life of the process.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::DateTimePatternGenerator>> generators;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<const Impl>> made;

    // Worked out on each call, so after a language change new requests get another formatter,
    // while a DateText already held keeps its old one.
    std::string locale = localeIdentifier();
    std::lock_guard guard(mutex);
    auto key = std::make_pair(locale, dateTemplate);
    if (auto it = made.find(key); it != made.end()) return DateText(it->second);

    icu::Locale icuLocale(locale.c_str());
    auto& generator = generators[locale];
    UErrorCode status = U_ZERO_ERROR;
    if (!generator) generator.reset(icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    icu::UnicodeString pattern;
    if (generator && U_SUCCESS(status))
        pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(dateTemplate), status);
    // When the locale yields no pattern, the template itself is used as one.
    if (U_FAILURE(status) || pattern.isEmpty()) pattern = icu::UnicodeString::fromUTF8(dateTemplate);

    auto impl = std::make_shared<Impl>();
    pattern.toUTF8String(impl->pattern);
    status = U_ZERO_ERROR;
    impl->format = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
    // A null format marks a formatter ICU couldn't make; string() then returns an empty text.
    if (U_FAILURE(status)) impl->format.reset();
    made[key] = impl;
    return DateText(impl);
}

std::string DateText::string(SystemTime time) const {
    if (!impl_->format) return {};
    UDate date = UDate(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
    icu::UnicodeString out;
    {
        std::lock_guard guard(impl_->lock);
        impl_->format->format(date, out);
    }
    std::string text;
    out.toUTF8String(text);
    return text;
}

const std::string& DateText::pattern() const { return impl_->pattern; }

}  // namespace scribwell
