#include "scribwell/core/Recording/MeetingContext.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/text/PrintableText.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

MeetingContext::MeetingContext(const std::optional<CalendarMeeting>& meeting, const std::optional<std::string>& appName,
                               std::vector<std::string> families)
    : appFamilies(std::move(families)) {
    if (meeting) {
        // A calendar's texts are anyone's invitation: the title and the
        // people's names are kept on one line each, so that no reader of the
        // record (Markdown, one line per turn) sees lines they did not ask for.
        title = Transcript::oneLine(meeting->title);
        for (const auto& person : meeting->attendees) attendees.push_back(Transcript::oneLine(person));
        link = meeting->link;
        scheduledStart = meeting->start;
        scheduledEnd = meeting->end;
        meetingId = meeting->id;
    }
    if (appName && !appName->empty()) app = appName;
}

std::optional<std::string> MeetingContext::sanitize(const std::optional<std::string>& text, size_t limit) {
    if (!text) return std::nullopt;
    // A calendar's title is anyone's text: no control character or escape
    // sequence of it names a folder (or reaches a terminal that shows the name).
    const std::string printable = platform::PrintableText::of(*text, platform::PrintableText::Breaks::asLineFeeds);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(printable);
    for (UChar c : {u'/', u':', u'\\', u'\n', u'\r', u'\t'}) s.findAndReplace(icu::UnicodeString(c), icu::UnicodeString(u' '));

    // Fold runs of horizontal white space (blank, tab, other space separators)
    // into one blank and trim both ends.
    icu::UnicodeString folded;
    bool pendingBlank = false;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        if (u_isblank(c)) {
            pendingBlank = !folded.isEmpty();
            continue;
        }
        if (pendingBlank) folded.append(u' ');
        pendingBlank = false;
        folded.append(c);
    }
    if (folded.isEmpty()) return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) {
        characters->setText(folded);
        size_t count = 0;
        int32_t cut = -1;
        for (int32_t b = characters->next(); b != icu::BreakIterator::DONE; b = characters->next()) {
            if (++count == limit) {
                cut = b;
                break;
            }
        }
        if (cut >= 0 && cut < folded.length()) {
            folded.truncate(cut);
            // The cut may fall just after a blank.
            while (!folded.isEmpty() && u_isblank(folded.char32At(folded.length() - 1))) folded.truncate(folded.length() - 1);
        }
    }
    if (folded.isEmpty()) return std::nullopt;
    std::string out;
    folded.toUTF8String(out);
    return out;
}

std::optional<std::string> MeetingContext::folderSuffix() const {
    auto t = sanitize(title, 60);
    auto a = sanitize(app, 24);
    if (!t) return a;
    if (a) return *t + " (" + *a + ")";
    return t;
}

nlohmann::json MeetingContext::metaFields() const {
    nlohmann::json fields = nlohmann::json::object();
    if (app) fields["app"] = *app;
    nlohmann::json block = nlohmann::json::object();
    if (title) block["title"] = *title;
    if (!attendees.empty()) block["attendees"] = attendees;
    if (link) block["link"] = *link;
    if (scheduledStart) block["scheduled_start"] = isoDateText(*scheduledStart);
    if (scheduledEnd) block["scheduled_end"] = isoDateText(*scheduledEnd);
    if (!block.empty()) fields["calendar"] = block;
    return fields;
}

}  // namespace scribwell
