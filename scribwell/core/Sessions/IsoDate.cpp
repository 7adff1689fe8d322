/*
 * Turns time points into the UTC text of the session files and reads such text back. Writing drops
 * fractions of a second, so a round trip keeps only the whole second. Reading checks the fixed
 * layout by position, then the ranges, and only then does the arithmetic.
 */
#include "scribwell/core/Sessions/IsoDate.h"

#include <cstdio>

namespace scribwell {
namespace chr = std::chrono;

std::string isoDateText(SystemTime time) {
    // Rounding goes towards the past, so a time before 1970 still has a non-negative time of day:
    // half a second before the epoch gives 1969-12-31T23:59:59Z.
    auto seconds = chr::floor<chr::seconds>(time);
    auto days = chr::floor<chr::days>(seconds);
    chr::year_month_day ymd{days};
    chr::hh_mm_ss hms{seconds - days};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buffer;
}

std::string isoDateNow() { return isoDateText(chr::system_clock::now()); }

namespace {
bool digits(std::string_view text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}
}  // namespace

std::optional<SystemTime> parseIsoDate(std::string_view t) {
    int y, mo, d, h, mi, s;
    // The shortest form has 20 characters, so past this check the fixed positions below and
    // substr(19) stay within the text.
    if (t.size() < 20) return std::nullopt;
    if (!digits(t, 0, 4, y) || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' || !digits(t, 8, 2, d) ||
        (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, h) || t[13] != ':' || !digits(t, 14, 2, mi) ||
        t[16] != ':' || !digits(t, 17, 2, s))
        return std::nullopt;
    chr::year_month_day ymd{chr::year{y}, chr::month{unsigned(mo)}, chr::day{unsigned(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    int offsetMinutes = 0;
    std::string_view zone = t.substr(19);
    if (zone == "Z" || zone == "z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    SystemTime time = chr::sys_days{ymd} + chr::hours{h} + chr::minutes{mi} + chr::seconds{s};
    // The offset is how far the local clock runs ahead of UTC, so it is subtracted: 09:15 at
    // +02:00 gives 07:15 UTC.
    return time - chr::minutes{offsetMinutes};
}

}  // namespace scribwell
