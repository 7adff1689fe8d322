#pragma once
// The brief before a scheduled meeting: the earlier recording with the same
// people (or, failing that, the same title) and the decisions and tasks its
// summary recorded. Pure computation over values handed in.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {

class MeetingPrep {
public:
    struct Person {
        std::optional<std::string> name;
        std::optional<std::string> address;  // a "mailto:" prefix is tolerated
        bool operator==(const Person&) const = default;
    };

    struct Recording {
        std::filesystem::path dir;
        std::optional<std::string> title;
        std::optional<std::string> calendarTitle;
        SystemTime started;
        std::vector<std::string> attendees;
        bool operator==(const Recording&) const = default;
    };

    struct Match {
        enum class Reason { samePeople, mostlySamePeople, sameTitle };
        Recording recording;
        Reason reason = Reason::samePeople;
        bool operator==(const Match&) const = default;
    };

    struct Section {
        std::string heading;
        std::vector<std::string> lines;
        bool operator==(const Section&) const = default;
    };

    struct Brief {
        std::vector<std::string> people;
        std::optional<Match> match;
        std::vector<Section> sections;
        bool hasSummary = false;
        bool operator==(const Brief&) const = default;
    };

    static std::optional<Match> lastMeeting(const std::string& title, SystemTime start,
                                            const std::vector<Person>& attendees, const std::set<std::string>& me,
                                            const std::vector<Recording>& among, SystemTime now);
    static std::vector<Section> decisionsAndTasks(const std::string& summary);

    // Identities: "mail:<address>" and "name:<folded words, sorted>".
    static std::set<std::string> identities(const std::string& text);
    static std::set<std::string> identities(const Person& person);
    static std::set<std::string> identitiesOfAll(const std::set<std::string>& texts);
    // The invitees that are neither the user nor repeats, in order.
    static std::vector<Person> others(const std::vector<Person>& invitees, const std::set<std::string>& me);

    static const std::set<std::string>& meaninglessTitles();
    static const std::vector<std::string>& wantedHeadings();

    // Case- and diacritic-folded words (letters and digits runs).
    static std::vector<std::string> words(const std::string& text);
    static std::optional<std::string> comparableTitle(const std::string& title);
    static std::optional<std::pair<int, std::string>> headingLine(const std::string& line, bool hashesOnly);
    static bool isWanted(const std::string& heading);
    static std::optional<std::string> cleanedLine(const std::string& line);
};

}  // namespace scribwell
