/*
 * Checks how the start of a recording is worked out. dateInName reads a date out of a file name as
 * local time, while resolve takes the first plausible date from the container, the name and the
 * file itself, and falls back on the present time its caller passes in. The tests of resolve run
 * it on audio files made in a temporary folder, and the fixture pins the time zone so that a local
 * time in a name has one expected UTC value. Where the outcome depends on the file system keeping
 * birth times, the test finds that out first and expects accordingly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "ImportFixtures.h"
#include "scribwell/core/Import/RecordingTime.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using scribwell::RecordingTime;
using Source = RecordingTime::Source;
using Time = RecordingTime::Time;

namespace {

// Whether the file system records when a file was created.
bool keepsBirthTimes(const fs::path& file) {
    struct statx info {};
    // statx can succeed without supplying the birth time, so the returned mask has to be checked
    // as well as the result.
    return ::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME);
}

Time utc(const char* text) { return scribwell::parseIsoDate(text).value(); }

// Names are read in the computer's time zone; these tests fix it to Moscow (UTC+3).
struct MoscowTime : ::testing::Test {
    void SetUp() override {
        setenv("TZ", "Europe/Moscow", 1);
        // Makes the C library take up the changed TZ. The fixture doesn't restore the old value,
        // so the zone stays set for tests that run later in this process.
        tzset();
    }
};

TEST_F(MoscowTime, DatesInNames) {
    struct Case {
        const char* name;
        std::optional<const char*> utc;
    };
    // Moscow is three hours ahead, so 14:30:22 in a name becomes 11:30:22Z. A third digit after
    // the seconds (14.30.221) only drops the seconds, whereas a third digit after the minutes
    // (14.301) or a digit right before the year (x12024) rejects the date. Of two dates in one
    // name, the first is used.
    const std::vector<Case> cases = {
        {"2024-03-15 14.30.22.m4a", "2024-03-15T11:30:22Z"},
        {"Recording_20240315_1430.m4a", "2024-03-15T11:30:00Z"},
        {"2024-03-15T14:30.m4a", "2024-03-15T11:30:00Z"},
        {"meeting 2024.03.15-14_30_05 and 2023-01-01 10.00.mp3", "2024-03-15T11:30:05Z"},
        {"2024-03-15 14.30.221.m4a", "2024-03-15T11:30:00Z"},
        {"2024-02-30 10.00.m4a", std::nullopt},
        {"2024-04-31 10.00.m4a", std::nullopt},
        {"2024-13-01 10.00.m4a", std::nullopt},
        {"2024-03-15 24.00.m4a", std::nullopt},
        {"2024-03-15 10.60.m4a", std::nullopt},
        {"x12024-03-15 14.30.m4a", std::nullopt},
        {"2024-03-15 14.301.m4a", std::nullopt},
        {"1999-03-15 14.30.m4a", std::nullopt},
        {"202403151430.m4a", std::nullopt},
        {"memo.m4a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto date = RecordingTime::dateInName(c.name);
        if (c.utc)
            EXPECT_EQ(date, utc(*c.utc));
        else
            EXPECT_FALSE(date);
    }
}

TEST_F(MoscowTime, SourcesAreTriedInOrderAndOnlyPlausibleDatesCount) {
    testsupport::TempDir dir;
    const Time now = std::chrono::system_clock::now();
    // A file whose container says 2024-03-15 09:00 UTC and whose name says otherwise.
    auto tagged = [&](const std::string& name, const std::string& when) {
        fs::path path = dir / name;
        // The time goes into the command unquoted and so must contain no spaces. The path is
        // quoted because some of the names do.
        importtest::ffmpeg("-f lavfi -i sine=d=1 -c:a aac -metadata creation_time=" + when + " " + importtest::quoted(path));
        return path;
    };
    EXPECT_EQ(RecordingTime::resolve(tagged("2023-01-01 10.00.m4a", "2024-03-15T09:00:00Z"), now),
              (RecordingTime::Found{utc("2024-03-15T09:00:00Z"), Source::fileMetadata}));
    // A clock left at 1970 is skipped; the name comes next.
    EXPECT_EQ(RecordingTime::resolve(tagged("2023-01-01 10.00 b.m4a", "1970-01-01T00:00:00Z"), now),
              (RecordingTime::Found{utc("2023-01-01T07:00:00Z"), Source::fileName}));
    // A date after tomorrow is skipped too; the file's own date comes next.
    const fs::path ahead = tagged("ahead.m4a", "2099-01-01T00:00:00Z");
    const bool birthTimes = keepsBirthTimes(ahead);
    // Taken after the file was made. The file's birth time is expected not to exceed the time
    // passed in, and `now` is older than the file.
    const Time later = std::chrono::system_clock::now();
    auto created = RecordingTime::resolve(ahead, later);
    EXPECT_EQ(created.source, birthTimes ? Source::fileDate : Source::estimated);
    EXPECT_LE(created.date, later);
    // An estimated date equals `later` and a birth time lies shortly before it, so these bounds
    // hold for both sources.
    EXPECT_GT(created.date, later - std::chrono::minutes(10));
    // The bound is exclusive: exactly a day ahead is too late, a second less is fine.
    const fs::path exact = tagged("exact.m4a", "2024-03-15T09:00:00Z");
    // The container's date is exactly 24 hours after this. The name has no date, and the file's
    // own date is the real present, which lies far beyond the bound too.
    const Time dayBefore = utc("2024-03-14T09:00:00Z");
    EXPECT_EQ(RecordingTime::resolve(exact, dayBefore), (RecordingTime::Found{dayBefore, Source::estimated}))
        << "nothing plausible at all: the caller's present time";
    // With the present at 09:00:01 the bound moves to 09:00:01 on the 15th, and the container's
    // 09:00:00 is inside it.
    EXPECT_EQ(RecordingTime::resolve(exact, dayBefore + std::chrono::seconds(1)).source, Source::fileMetadata);
    EXPECT_EQ(RecordingTime::resolve(dir / "missing file.m4a", dayBefore), (RecordingTime::Found{dayBefore, Source::estimated}));
    // An invalid date in the name falls through to the file date.
    const fs::path invalid = importtest::tone(dir / "2024-02-30 10.00.wav", 0.1);
    // Only the source is compared, because the file was made after `now`. Its date is slightly
    // ahead of that time but well within the day allowed.
    EXPECT_EQ(RecordingTime::resolve(invalid, now).source, birthTimes ? Source::fileDate : Source::estimated);
}

TEST(RecordingTime, SourceTextsAndApproximateStarts) {
    for (Source s : {Source::fileMetadata, Source::fileName, Source::fileDate, Source::estimated})
        EXPECT_EQ(RecordingTime::fromRawValue(RecordingTime::rawValue(s)), s);
    EXPECT_EQ(RecordingTime::rawValue(Source::fileName), "filename");
    EXPECT_FALSE(RecordingTime::fromRawValue("File-Date"));
    EXPECT_FALSE(RecordingTime::isApproximate(std::nullopt));
    // Text that isn't one of the two approximate sources counts as not approximate, and the
    // comparison heeds case: FILE-DATE is refused here while file-date is accepted below.
    for (const char* text : {"file-metadata", "filename", "FILE-DATE", ""})
        EXPECT_FALSE(RecordingTime::isApproximate(std::string(text))) << text;
    for (const char* text : {"file-date", "estimated"}) EXPECT_TRUE(RecordingTime::isApproximate(std::string(text))) << text;
}

}  // namespace
