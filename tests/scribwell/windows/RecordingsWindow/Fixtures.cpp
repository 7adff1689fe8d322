/*
 * Builds what the recordings window's tests stand on: session folders with their JSON and Markdown
 * files, small audio files, inventory items and times counted back from today. A session folder is
 * put together from the fields of a Session and a generated transcript, and audio is written
 * separately to whatever path the caller names. The helpers at the end work on the running
 * application's event loop, so a QApplication must exist before they are called.
 */
#include "Fixtures.h"

#include <fstream>

#include <cmath>
#include <ctime>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include "Screenshots.h"

#include "platform/media/AudioFileWriter.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "tests/support/MeetingRecord.h"

namespace fs = std::filesystem;

namespace fixtures {

// The text must be one that parseIsoDate accepts, as its result is dereferenced straight away.
scribwell::SystemTime at(const std::string& iso) { return *scribwell::parseIsoDate(iso); }

// Nothing is written to disk; the folder is just a path, and all three steps count as done until a
// test changes them.
Item item(const std::string& name, std::optional<std::string> started, std::optional<double> duration) {
    Item i;
    i.dir = fs::path("/recordings") / name;
    i.name = name;
    if (started) i.started = at(*started);
    i.duration = duration;
    i.transcript = scribwell::SessionInventory::Step::done();
    i.speakers = scribwell::SessionInventory::Step::done();
    i.summary = scribwell::SessionInventory::Step::done();
    return i;
}

void tone(const fs::path& file, double seconds) {
    const double rate = 48000;
    auto writer = platform::AudioFileWriter::create(file, platform::AudioFileWriter::Format::aac, rate, 2);
    std::vector<float> block(2 * 4800);
    int64_t total = static_cast<int64_t>(seconds * rate), done = 0;
    while (done < total) {
        // The last block may be shorter: 0.25 s is 12000 frames, written as 4800, 4800 and 2400.
        int64_t n = std::min<int64_t>(4800, total - done);
        for (int64_t i = 0; i < n; ++i)
            block[2 * i] = block[2 * i + 1] = 0.3f * std::sin(2 * M_PI * 440 * (done + i) / rate);
        writer->write(block.data(), n);
        done += n;
    }
    writer->close();
}

void track(const fs::path& file, double seconds, double hertz) {
    const double rate = 48000;
    auto writer = platform::AudioFileWriter::create(file, platform::AudioFileWriter::Format::caf16, rate, 1);
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(2 * M_PI * hertz * i / rate);
    writer->write(samples.data(), static_cast<int64_t>(samples.size()));
    writer->close();
}

void declaredWav(const fs::path& file, uint32_t rate, uint16_t channels) {
    // Two bytes a sample make this 2048 frames at any rate, so a header may declare a huge rate
    // while the file stays small.
    const uint32_t data = 4096u * channels;
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36. Two channels give 36 + 8192 = 8228.
    u32(36 + data);
    out << "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(channels);
    u32(rate);
    u32(static_cast<uint32_t>(uint64_t{rate} * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    out << "data";
    u32(data);
    out << std::string(data, '\0');
}

std::string localTime(int days, int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The day may fall to zero or below; mktime carries it into the month before, so one day
    // before 1 March becomes the last of February.
    local.tm_mday -= days;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    // Lets mktime work out daylight saving for the day reached, which may differ from today's.
    local.tm_isdst = -1;
    return scribwell::isoDateText(std::chrono::system_clock::from_time_t(std::mktime(&local)));
}

std::string transcriptJson(int voices, int lines, int64_t stepMs) {
    std::string json = R"({"created_at":"2025-03-04T10:00:00Z","engine":"parakeet","model":"tdt","segments":[)";
    for (int s = 0; s < lines; ++s) {
        int voice = voices <= 1 ? 0 : s % voices;
        std::string speaker = voice == 0 ? "me" : "them " + std::string(1, char('A' + voice - 1));
        json += std::string(s ? "," : "") + R"({"end_ms":)" + std::to_string(s * stepMs + stepMs - 500) + R"(,"speaker":")" +
                speaker + R"(","start_ms":)" + std::to_string(s * stepMs) + R"(,"text":"Line )" + std::to_string(s) +
                R"( about the plan for the quarter and who does what next."})";
    }
    return json + "]}";
}

fs::path write(const fs::path& root, const Session& s) {
    fs::path dir = root / s.name;
    fs::create_directories(dir);
    std::string meta = "{";
    meta += R"("duration_seconds":)" + std::to_string(static_cast<long long>(s.duration));
    if (s.title) meta += R"(,"title":")" + *s.title + "\"";
    meta += R"(,"started":")" + s.started.value_or(testsupport::recordStarted) + "\"";
    if (s.project) meta += R"(,"project":")" + *s.project + "\"";
    meta += R"(,"trigger":"manual","files":{"mic":"mic.caf","system":"system.caf"})";
    meta += s.extraMeta + "}";
    std::ofstream(dir / "meta.json") << meta;
    if (s.transcript) {
        std::ofstream(dir / "transcript.json") << transcriptJson(s.voices, 12);
        std::ofstream(dir / "transcript.md") << "# " << s.title.value_or(s.name) << "\n\n**me** Line 0\n";
        std::ofstream(dir / "speakers.json")
            << R"({"created_at":"2025-03-04T10:00:00Z","speakers":{"me":{"name":"Ann","source":"config"}}})";
    }
    // A summary is made from a transcript, so a session without one gets no summary even when its
    // flag is set.
    if (s.summary && s.transcript) std::ofstream(dir / "summary.md") << "## Decisions\n\n- Ship the plan on Friday.\n";
    if (s.notes) std::ofstream(dir / "notes.md") << *s.notes;
    return dir;
}

void settle() {
    // Handling one event may queue another, so a single pass could leave work behind.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void pictureAlertThenClose(const QString& name) {
    // Call this before the action that raises the alert: a modal box holds the caller until it is
    // closed, and the timer still fires inside the box's own event loop.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, name] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("meeting.alert")) return;
        timer->stop();
        timer->deleteLater();
        screenshots::saveBothLooks(box, name);
        box->accept();
    });
    timer->start(10);
}

}  // namespace fixtures
