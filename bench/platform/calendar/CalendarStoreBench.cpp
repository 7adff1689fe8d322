// What a calendar query costs when the files are kept from the query
// before, against the reference of reading them afresh (each iteration
// gives the files new times): a 1.7 MB export of 3,300 meetings, and a
// file at the 32 MB bound of one file.
//
//   platform_calendar_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/calendar/CalendarStore.h"

namespace fs = std::filesystem;
using platform::CalendarStore;

namespace {

const CalendarStore::Time noon = std::chrono::system_clock::from_time_t(1'797'249'600);  // 2026-12-14T12:00:00Z

// The folders the benchmark writes, gone when it ends.
struct Folders {
    std::vector<fs::path> made;
    ~Folders() {
        std::error_code ec;
        for (const auto& folder : made) fs::remove_all(folder, ec);
    }
};

Folders& folders() {
    static Folders f;
    return f;
}

// A calendar of the meeting of the moment and `bytes` of past meetings,
// every twentieth repeating weekly.
fs::path calendarOf(const std::string& name, size_t bytes) {
    const auto folder = fs::temp_directory_path() / ("calendar-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(folder);
    folders().made.push_back(folder);
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n"
                       "BEGIN:VEVENT\r\nUID:now\r\nSUMMARY:Weekly sync\r\nDTSTART:20261214T115500Z\r\nDTEND:20261214T123000Z\r\nEND:VEVENT\r\n";
    for (int i = 0; text.size() < bytes; ++i)
        text += "BEGIN:VEVENT\r\nUID:past-" + std::to_string(i) + "\r\nSUMMARY:Past " + std::to_string(i) +
                "\r\nDTSTART;TZID=Europe/Berlin:20200106T090000\r\nDTEND;TZID=Europe/Berlin:20200106T100000\r\n" +
                (i % 20 == 0 ? "RRULE:FREQ=WEEKLY;UNTIL=20250101T000000Z\r\n" : "") +
                "ATTENDEE;CN=Ann:mailto:ann@example.test\r\nATTENDEE;CN=Bob:mailto:bob@example.test\r\n"
                "DESCRIPTION:" + std::string(300, 'x') + "\r\nEND:VEVENT\r\n";
    std::ofstream(folder / "work.ics") << text << "END:VCALENDAR\r\n";
    return folder;
}

void query(benchmark::State& state, const fs::path& folder, bool afresh) {
    CalendarStore store(folder);
    const auto calendars = store.calendars();
    const auto file = folder / "work.ics";
    // What is kept of a file speaks for it once its times are some seconds
    // older than the reading that kept it.
    auto settled = fs::last_write_time(file) - std::chrono::hours(1);
    fs::last_write_time(file, settled);
    if (!afresh) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    (void)store.events(noon - std::chrono::minutes(15), noon + std::chrono::minutes(15), calendars);
    for (auto _ : state) {
        if (afresh) fs::last_write_time(file, settled -= std::chrono::seconds(1));
        const auto events = store.events(noon - std::chrono::minutes(15), noon + std::chrono::minutes(15), calendars);
        benchmark::DoNotOptimize(events.data());
        if (events.empty()) state.SkipWithError("the meeting of the moment was not found");
    }
}

const fs::path& export17() {
    static const fs::path folder = calendarOf("export", 1700000);
    return folder;
}
const fs::path& atTheBound() {
    static const fs::path folder = calendarOf("bound", size_t(32) << 20);
    return folder;
}

void BM_ExportReadAfresh(benchmark::State& state) { query(state, export17(), true); }
void BM_ExportKept(benchmark::State& state) { query(state, export17(), false); }
void BM_FileAtTheBoundReadAfresh(benchmark::State& state) { query(state, atTheBound(), true); }
void BM_FileAtTheBoundKept(benchmark::State& state) { query(state, atTheBound(), false); }

BENCHMARK(BM_ExportReadAfresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileAtTheBoundReadAfresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FileAtTheBoundKept)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
