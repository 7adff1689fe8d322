/*
 * Decides whether a finished meeting is due for delivery, tries each configured channel and
 * records the outcome in the session's state. A run starts from the "owed" mark, takes the
 * session's claim, checks the mark again, and only then builds the payload and sends it. Channels
 * already sent to or out of attempts are skipped, so repeated runs work only on what is left. A
 * retry resets the mark and the failures and goes through the same run, while the failure notice
 * is read from the same record.
 */
#include "scribwell/core/PostProcessing/MeetingDelivery.h"

#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
using nlohmann::json;

// The order here is also the order of names in the failure notice.
const std::vector<MeetingDelivery::Channel>& MeetingDelivery::allChannels() {
    static const std::vector<Channel> all{Channel::webhook, Channel::telegram, Channel::notion};
    return all;
}

// These strings are stored in "delivery_sent" and used as keys in "delivery_failures". Changing
// one would make recorded deliveries unrecognisable, and a meeting still owed would go to that
// channel again.
std::string MeetingDelivery::rawValue(Channel channel) {
    switch (channel) {
        case Channel::webhook: return "webhook";
        case Channel::telegram: return "telegram";
        case Channel::notion: return "notion";
    }
    return {};
}

std::optional<MeetingDelivery::Channel> MeetingDelivery::channelFromRaw(const std::string& raw) {
    for (Channel c : allChannels())
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

std::string MeetingDelivery::displayName(Channel channel) {
    switch (channel) {
        case Channel::webhook: return "Webhook";
        case Channel::telegram: return "Telegram";
        case Channel::notion: return "Notion";
    }
    return {};
}

namespace {
// A value of nothing but blanks counts as not configured.
bool present(const std::optional<std::string>& s) { return s && !isBlankText(*s); }
}  // namespace

// Telegram and Notion need both their target and their key. The sending code relies on this when
// it dereferences those optionals without a check.
std::vector<MeetingDelivery::Channel> MeetingDelivery::Settings::channels() const {
    std::vector<Channel> out;
    if (present(webhookURL)) out.push_back(Channel::webhook);
    if (present(telegramChat) && present(telegramKey)) out.push_back(Channel::telegram);
    if (present(notionPage) && present(notionKey)) out.push_back(Channel::notion);
    return out;
}

MeetingDelivery::Settings MeetingDelivery::Settings::from(const Config::DeliverySettings& s) {
    Settings out;
    // Copies the base part as a whole, so a field added to the configuration's record is carried
    // over without a change here.
    static_cast<Config::DeliverySettings&>(out) = s;
    return out;
}

MeetingDelivery::Settings MeetingDelivery::Settings::configured() { return from(Config::delivery()); }

namespace {
bool summariesOn() {
    auto summary = Config::summary(Config::load());
    return summary.enabled && summary.backend != "none";
}

// The first request that throws ends the channel's turn, and the requests after it aren't sent. A
// later attempt starts again from the channel's first request.
void tryChannel(MeetingDelivery::Channel channel, const MeetingDelivery::Payload& payload,
                const MeetingDelivery::Settings& settings, const MeetingDelivery::Transport& session) {
    switch (channel) {
        case MeetingDelivery::Channel::webhook:
            MeetingDelivery::perform(MeetingDelivery::webhookRequest(payload, *settings.webhookURL), session);
            break;
        case MeetingDelivery::Channel::telegram:
            for (const auto& request :
                 MeetingDelivery::telegramRequests(payload, *settings.telegramChat, *settings.telegramKey))
                MeetingDelivery::perform(request, session);
            break;
        case MeetingDelivery::Channel::notion:
            MeetingDelivery::sendToNotion(payload, *settings.notionPage, *settings.notionKey, session);
            break;
    }
}
}  // namespace

void MeetingDelivery::deliverIfDue(const std::filesystem::path& dir, const Settings& settings,
                                   const Transport& session) {
    if (const auto meeting = OurMeeting::judge(dir)) deliverIfDue(*meeting, settings, session);
}

void MeetingDelivery::deliverIfDue(const OurMeeting& meeting, const Settings& settings, const Transport& session) {
    const platform::OpenFolder& folder = meeting.folder();
    // Owed by a meeting of ours only: a record of the user's own sends nothing.
    auto owed = [&] {
        // Reads the record afresh on each call, which is what makes the second check under the
        // claim meaningful.
        const auto record = SessionState::record(folder);
        if (!record || !OurMeeting::isRecord(*record)) return false;
        const auto v = record->find("delivery");
        return v != record->end() && v->is_string() && v->get<std::string>() == "owed";
    };
    if (!owed()) return;
    // Settings from an unreadable configuration can't be relied on, so the meeting stays owed
    // instead of being written off as having no channels.
    if (Config::file().kind == Config::File::Kind::unreadable) return;
    auto channels = settings.channels();
    if (channels.empty()) {
        // With no channel there is nobody to deliver to, so the mark is cleared and later runs
        // stop at the first check.
        SessionState::update(folder, {{"delivery", std::nullopt}});
        return;
    }
    const bool summarised = PostProcessor::hasCurrentSummary(meeting);
    if (summariesOn()) {
        // The summary is expected but not current yet; the mark stays, and a later run can send
        // the meeting with it.
        if (!summarised) return;
    } else if (!summarised && !settings.includeTranscript) {
        // With summaries off, no summary and the transcript excluded, there is no content to send,
        // so the debt is dropped.
        SessionState::update(folder, {{"delivery", std::nullopt}});
        return;
    }

    try {
        SessionClaim::acquire(meeting, SessionClaim::Stage::finish);
    } catch (const std::exception&) {
        return;  // another process or task works on the session; a later run delivers
    }
    // Gives the claim back on every way out from here, also when building the payload or writing
    // the record throws.
    struct Release {
        const OurMeeting& meeting;
        ~Release() { SessionClaim::release(meeting); }
    } release{meeting};

    // Another run may have delivered the meeting between the first check and the claim; without
    // this second look it would be sent twice.
    if (!owed()) return;

    const Payload payload = MeetingDelivery::payload(meeting, settings.includeTranscript);
    const json record = SessionState::record(folder).value_or(json::object());
    std::vector<std::string> sent;
    if (auto v = record.find("delivery_sent"); v != record.end() && v->is_array()) {
        // A list with an element that isn't text is ignored as a whole, and the channels then
        // count as not yet sent to.
        bool texts = true;
        for (const auto& e : *v) texts = texts && e.is_string();
        if (texts)
            for (const auto& e : *v) sent.push_back(e.get<std::string>());
    }
    json failures = json::object();
    if (auto v = record.find("delivery_failures"); v != record.end() && v->is_object()) {
        bool objects = true;
        for (const auto& [k, e] : v->items()) objects = objects && e.is_object();
        if (objects) failures = *v;
    }
    bool stillOwed = false;

    for (Channel channel : channels) {
        const std::string raw = rawValue(channel);
        if (std::find(sent.begin(), sent.end(), raw) != sent.end()) continue;
        int count = 0;
        if (failures.contains(raw)) {
            const json& entry = failures[raw];
            if (entry.contains("attempts") && entry["attempts"].is_number_integer()) count = entry["attempts"].get<int>();
        }
        // A channel that used up its attempts is passed over without keeping the meeting owed, and
        // its failure entry stays for the notice.
        if (count >= maxAttempts) continue;
        try {
            tryChannel(channel, payload, settings, session);
            sent.push_back(raw);
            failures.erase(raw);
            appendSessionLog("sent to " + raw, folder);
        } catch (const std::exception& error) {
            auto failure = dynamic_cast<const Failure*>(&error);
            // Errors of other types, such as one from building the JSON, are recorded as an
            // unknown network failure and count as an attempt.
            Failure f = failure ? *failure : Failure::network(static_cast<int>(platform::UrlErrorCode::unknown));
            bool offline = f == Failure::network(static_cast<int>(platform::UrlErrorCode::notConnectedToInternet));
            // Being offline costs no attempt. With 4 attempts recorded, an "http 500" makes it 5
            // and the channel is given up, while a missing connection leaves it at 4 and the
            // meeting owed.
            int next = offline ? count : count + 1;
            failures[raw] = json{{"attempts", next}, {"reason", f.code()}};
            appendSessionLog("sending to " + raw + " failed: " + f.code() +
                                 (f.detail().empty() ? std::string() : " (" + f.detail() + ")"),
                             folder);
            if (next < maxAttempts) stillOwed = true;
        }
    }

    // One write after every channel was tried: a run cut short leaves the
    // record as it was, still owed, so nothing owed is ever lost.
    SessionState::Changes changes;
    // "done" means no channel will be tried again, not that each one succeeded; the remaining
    // failures tell the difference.
    changes["delivery"] = json(stillOwed ? "owed" : "done");
    changes["delivery_sent"] = json(sent);
    if (failures.empty())
        changes["delivery_failures"] = std::nullopt;
    else
        changes["delivery_failures"] = failures;
    SessionState::update(folder, changes);
}

void MeetingDelivery::retry(const std::filesystem::path& dir, const Settings& settings, const Transport& session) {
    // Judged once: the request and the delivery go into the folder judged.
    const auto meeting = OurMeeting::judge(dir);
    if (!meeting) return;
    // The list of channels already sent to is left alone, so only the others are tried, with their
    // attempts counted from zero again.
    SessionState::update(meeting->folder(), {{"delivery", json("owed")}, {"delivery_failures", std::nullopt}});
    deliverIfDue(*meeting, settings, session);
}

// An entry counts from its first failure on, even while attempts remain. A damaged record gives no
// notice rather than a partial one.
std::optional<std::string> MeetingDelivery::failureLine(const std::filesystem::path& dir) {
    auto v = SessionState::value(dir, "delivery_failures");
    if (!v || !v->is_object() || v->empty()) return std::nullopt;
    for (const auto& [k, e] : v->items())
        if (!e.is_object()) return std::nullopt;
    std::string names;
    for (Channel c : allChannels())
        if (v->contains(rawValue(c))) names += (names.empty() ? "" : ", ") + displayName(c);
    // Happens when the record holds only keys that match no known channel.
    if (names.empty()) return std::nullopt;
    return localised("Couldn't send this meeting to " + names +
                         ". Share has \u201CSend again\u201D, and the meeting's log has the details.",
                     "Не удалось отправить встречу: " + names +
                         ". В «Поделиться» есть «Отправить ещё раз», подробности в логе встречи.");
}

}  // namespace scribwell
