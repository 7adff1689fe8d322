#include "scribwell/core/Recording/MeetingContext.h"

#include "platform/text/MadeName.h"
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

std::optional<std::string> MeetingContext::sanitize(const std::optional<std::string>& text, size_t limit, size_t maxBytes) {
    if (!text) return std::nullopt;
    // A calendar's title is anyone's text: no control character, escape
    // sequence or character that hides text names a folder (or reaches a
    // terminal that shows the name), and however long it is in bytes the
    // folder can be made.
    platform::MadeName::Options options;
    options.separators = U":\\";
    options.characters = limit;
    std::string out = platform::MadeName::part(*text, maxBytes, options);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> MeetingContext::folderSuffix() const {
    // The date and time before it and a blank ("2026.03.04-0915 "); the
    // application's name is short, the title takes what is left.
    constexpr size_t stamp = 16;
    constexpr size_t room = platform::MadeName::room - stamp;
    auto a = sanitize(app, 24, room / 4);
    auto t = sanitize(title, 60, a ? room - a->size() - 3 : room);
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
