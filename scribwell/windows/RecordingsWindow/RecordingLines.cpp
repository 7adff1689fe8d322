/*
 * Turns a recording's state into short interface texts, in English or Russian through localised.
 * Small helpers judge the item first: whether a sign-in holds it up, whether the queue is
 * transcribing it now, and whether an earlier transcription trouble still counts. statusLine,
 * noticeLine and isTrouble build on these, so the short status, the longer notice and the
 * attention flag rest on the same judgement. A recording not yet on the disk is answered before
 * its processing steps are looked at. Some results also depend on the shared transcribing name and
 * the current date, so the same item can read differently later.
 */
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"

#include <algorithm>
#include <cmath>

#include "scribwell/core/Sessions/Projects.h"
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/RecordingsWindow/DateText.h"
#include "scribwell/windows/RecordingsWindow/LocalCalendar.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"

namespace scribwell {
namespace chr = std::chrono;
using Kind = SessionInventory::Step::Kind;

// Matched against an item's name. A change here alters what statusLine, noticeLine, isTrouble and
// summaryPlaceholder return even though the item itself is unchanged, so texts already on screen
// have to be asked for again.
std::optional<std::string> RecordingLines::transcribing;

namespace {
// The flag alone is not enough: a step must also be deferred. With signInNeeded set but the
// summary failed and the speakers done, this is false and the failure is reported instead.
bool signInBlocks(const SessionInventory::Item& item) {
    return item.signInNeeded && (item.summary.kind == Kind::deferred || item.speakers.kind == Kind::deferred);
}

// While the queue is idle the optional is empty and the first operand ends the test, so nothing is
// dereferenced and no item matches.
bool transcribingNowIs(const SessionInventory::Item& item) {
    return RecordingLines::transcribing && *RecordingLines::transcribing == item.name;
}

// Why the transcript is not there yet, unless the queue is at it right now:
// a run under way makes the last one's failure old news, also for a meeting
// that was put off; so does the model it waited for, once that is in place
// and checked (the meeting is queued again by then).
const TranscriptionTrouble* troubleOf(const SessionInventory::Item& item) {
    // The empty check has to come first, since the lines below dereference the trouble. A failed
    // transcript passes on purpose, along with pending and deferred ones: its trouble is the
    // reason noticeLine shows.
    if (!item.transcriptTrouble || item.transcript.kind == Kind::done || item.transcript.kind == Kind::off) return nullptr;
    if (transcribingNowIs(item)) return nullptr;
    if (LocalModelStatus::waitIsOver(*item.transcriptTrouble)) return nullptr;
    // Points into the item, so the result must not outlive it; the callers here use it at once.
    return &*item.transcriptTrouble;
}

}  // namespace

std::optional<std::string> RecordingLines::dayHeading(int row, const std::vector<Item>& items, SystemTime now) {
    if (row < 0 || row >= static_cast<int>(items.size())) return std::nullopt;
    const auto& started = items[row].started;
    if (!started) return std::nullopt;
    const LocalCalendar& calendar = LocalCalendar::current();
    // Looks only at the row directly above, so one heading per day needs a list ordered by start.
    // An item without a start breaks the run: with 4 March, no start, 4 March, the third row gets
    // the heading again.
    if (row > 0 && items[row - 1].started && calendar.sameDay(*items[row - 1].started, *started)) return std::nullopt;
    if (calendar.isToday(*started, now)) return localised("Today", "Сегодня");
    if (calendar.isYesterday(*started, now)) return localised("Yesterday", "Вчера");
    // The year is left out only when the recording began in the same calendar year as now.
    return DateText::formatter(calendar.sameYear(*started, now) ? "EEEEdMMMM" : "EEEEdMMMMy").string(*started);
}

std::string RecordingLines::timeLine(const Item& item) {
    if (!item.started) return item.name;
    DateText time = DateText::formatter("Hm");
    std::string line = (item.startedIsApproximate ? "\u2248 " : "") + time.string(*item.started);
    // A NaN or infinite length must not reach the cast to whole clock ticks, which could not
    // represent it; such an item shows its start alone. Starting at 23:50 with 1200 seconds, the
    // line ends at 00:10 with length 20:00, and nothing marks the new day.
    if (item.duration && std::isfinite(*item.duration)) {
        auto end = *item.started + chr::duration_cast<SystemTime::duration>(chr::duration<double>(*item.duration));
        // The length on the player's clock, so the two never disagree.
        line += "\u2013" + time.string(end) + " \u00B7 " + RecordingPlayerBar::clock(*item.duration);
    }
    return line;
}

std::string RecordingLines::dateLine(const Item& item) {
    // Returning here keeps the dereference below valid and gives the bare name once, since
    // timeLine would return the same name for an item without a start.
    if (!item.started) return item.name;
    std::string line = DateText::formatter("dMMMMy").string(*item.started) + ", " + timeLine(item);
    if (auto origin = item.originLabel()) line += " \u00B7 " + *origin;
    return line;
}

std::string RecordingLines::statusLine(const Item& item, bool showingProject) {
    // Comes before everything else and returns at once, so the project is not added even when
    // showingProject is set.
    if (item.unwritten) return unwrittenStatus(*item.unwritten);
    std::optional<std::string> processing;
    switch (item.transcript.kind) {
    case Kind::done:
        // Must precede the switch on the summary: a deferred summary held up by a sign-in would
        // otherwise read as put off or as waiting for a model.
        if (signInBlocks(item)) {
            processing = localised("Summary waits for a sign-in", "Саммари ждёт входа в Claude");
            break;
        }
        switch (item.summary.kind) {
        case Kind::pending: processing = localised("Writing the summary", "Пишу саммари"); break;
        case Kind::deferred:
            processing = item.summary.waitsForBackend()
                             ? localised("Summary waits for a model — choose one in Settings", "Саммари ждёт модель — выберите её в настройках")
                             : localised("Summary put off", "Саммари отложено");
            break;
        case Kind::failed: processing = localised("Summary failed", "Саммари не получилось"); break;
        case Kind::done:
        case Kind::off: break;
        }
        break;
    case Kind::pending:
        // This test is needed although troubleOf makes it too: there a running transcription only
        // yields null, which would fall through to the waiting text.
        if (transcribingNowIs(item))
            processing = transcribingNow();
        else if (auto* trouble = troubleOf(item))
            processing = LocalModelStatus::troubleBrief(*trouble);
        else
            processing = localised("Waiting to be transcribed", "В очереди на расшифровку");
        break;
    // Differs from the pending case only in its last text, used when no run is under way and no
    // trouble still counts.
    case Kind::deferred:
        if (transcribingNowIs(item))
            processing = transcribingNow();
        else if (auto* trouble = troubleOf(item))
            processing = LocalModelStatus::troubleBrief(*trouble);
        else
            processing = localised("Transcript put off", "Расшифровка отложена");
        break;
    // The reason is not given here; noticeLine adds it when the item carries a trouble.
    case Kind::failed: processing = localised("Transcript failed", "Расшифровка не получилась"); break;
    case Kind::off: break;
    }
    // Empty when the finished or switched-off steps leave nothing to report. The separator is then
    // skipped, so the line is just the project's last name rather than starting with a dot.
    std::string line = processing.value_or("");
    if (showingProject && item.project) {
        if (!line.empty()) line += " \u00B7 ";
        line += Projects::leaf(*item.project);
    }
    return line;
}

std::string RecordingLines::unwrittenStatus(const Item::Unwritten& unwritten) {
    using Cause = Item::Unwritten::Cause;
    // Tested before the recording flag, so a meeting still being recorded onto a read-only disk is
    // described by the disk's state, not by the lack of room.
    if (unwritten.cause == Cause::readOnly)
        return localised("Not saved: the disk is read-only", "Не сохранена: диск только для чтения");
    if (unwritten.recording)
        return localised("Recording · held in memory until the disk has room", "Идёт запись · в памяти, пока на диске нет места");
    return localised("Waiting for room on the disk · held in memory", "Ждёт места на диске · хранится в памяти");
}

// Tests the causes in the same order as unwrittenStatus. Keep the two in step, or the short status
// and the long notice will describe different situations.
std::string RecordingLines::unwrittenNotice(const Item::Unwritten& unwritten) {
    using Cause = Item::Unwritten::Cause;
    if (unwritten.cause == Cause::readOnly)
        return localised("Not saved yet: the disk holding it has become read-only, so nothing more of it is written. "
                         "What is kept in memory is saved once the disk can be written again; keep Vesk running, "
                         "and check the disk.",
                         "Ещё не сохранена: диск с записью стал доступен только для чтения, и на него ничего не "
                         "записывается. То, что хранится в памяти, сохранится, когда на диск снова можно будет писать; "
                         "не закрывайте Vesky и проверьте диск.");
    if (unwritten.recording)
        return localised("Being recorded: the disk is full, so its audio is kept in memory until some space is freed, "
                         "and saved by itself then. Keep Vesk running until it is.",
                         "Идёт запись: диск заполнен, поэтому звук хранится в памяти, пока не освободится место, и "
                         "тогда сохранится сам. До этого не закрывайте Vesky.");
    return localised("Not saved yet: the disk is full, and the recording's last part is kept in memory until some "
                     "space is freed. It is saved by itself then and opens here as usual; keep Vesk running until "
                     "it is.",
                     "Ещё не сохранена: диск заполнен, и последняя часть записи хранится в памяти, пока не "
                     "освободится место. Тогда она сохранится сама и откроется здесь как обычно; до этого не "
                     "закрывайте Vesky.");
}

// Returns only the first obstacle found: not on the disk, then the transcript, then the sign-in,
// then the summary. The transcript goes before the summary because the summary is written after
// it.
std::optional<std::string> RecordingLines::noticeLine(const Item& item) {
    if (item.unwritten) return unwrittenNotice(*item.unwritten);
    if (auto* trouble = troubleOf(item)) {
        // Without a recorded time there is nothing to put before the sentence, and the code below
        // dereferences it.
        if (!trouble->when) return LocalModelStatus::troubleSentence(*trouble);
        const LocalCalendar& calendar = LocalCalendar::current();
        // A failure from today shows only the time; an older one also gets its day and month,
        // since a bare hour would be taken for today's.
        const std::string time = DateText::formatter(calendar.isToday(*trouble->when, SystemTime::clock::now())
                                                         ? "Hm"
                                                         : "dMMMMHm")
                                     .string(*trouble->when);
        return localised("At ", "В ") + time + ": " + LocalModelStatus::troubleSentence(*trouble);
    }
    if (signInBlocks(item))
        return localised("Claude Code isn't signed in. Run claude auth login in Terminal, then press Finish processing.",
                         "Нужно войти в Claude Code. Выполните claude auth login в Терминале и нажмите «Завершить "
                         "обработку».");
    if (item.summary.kind == Kind::failed)
        return localised("No model could write the summary. Check the Summaries section of Settings, then press Finish "
                         "processing; the session log has the details.",
                         "Ни одна модель не смогла написать саммари. Проверьте раздел «Саммари» в настройках и нажмите "
                         "«Завершить обработку»; подробности — в логе встречи.");
    return std::nullopt;
}

// A transcript that is merely pending or deferred does not count unless troubleOf still finds a
// trouble. A failed one counts even without a recorded trouble, when noticeLine may return
// nothing, so callers cannot rely on a notice being there.
bool RecordingLines::isTrouble(const Item& item) {
    if (item.unwritten) return true;
    if (signInBlocks(item) || troubleOf(item)) return true;
    return item.transcript.kind == Kind::failed || item.summary.kind == Kind::failed;
}

std::string RecordingLines::transcribingNow() { return localised("Transcribing…", "Расшифровываю…"); }

// For a failed version the stored reason follows on a line of its own, exactly as kept in the
// version's state.
std::string RecordingLines::waitingLine(const TranscriptVersions::Version& version) {
    // A new version that failed is not coming: Re-transcribe asks again.
    if (version.state.kind == Kind::failed)
        return localised("New version: ", "Новая версия: ") + version.title() +
               localised(". This is the previous one; Re-transcribe asks for a new one again.",
                         ". Здесь прежняя; «Расшифровать заново» запросит новую ещё раз.") +
               "\n" + version.state.reason;
    // Reached for every state other than failed.
    return localised("New version: ", "Новая версия: ") + version.title() +
           localised(". Until it is ready, this is the previous one.", ". Пока она не готова, здесь прежняя.");
}

std::string RecordingLines::summaryAfterNewTranscript() {
    return localised("No summary yet: it is written once the new transcript is made.",
                     "Саммари пока нет: оно появится, когда будет готова новая расшифровка.");
}

std::string RecordingLines::summaryPlaceholder(const Item& item) {
    // The queue matters only while the transcript is still to come and some recording is being
    // worked on. With an idle queue, or a transcript that is done, failed or off, the general text
    // at the end is used.
    if ((item.transcript.kind == Kind::pending || item.transcript.kind == Kind::deferred) && transcribing) {
        if (*transcribing == item.name)
            return localised("Transcribing now. The summary comes after that.",
                             "Сейчас идёт расшифровка, саммари появится после неё.");
        return localised("Saved, and waiting its turn: another recording is being transcribed first.",
                         "Запись сохранена и ждёт очереди: сначала расшифровывается другая.");
    }
    return localised("No summary yet.", "Саммари пока нет.");
}

}  // namespace scribwell
