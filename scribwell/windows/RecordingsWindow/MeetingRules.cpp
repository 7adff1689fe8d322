/*
 * Decides what may be done with a meeting in the recordings window and words the reasons when
 * something may not. Most checks return an optional text: an empty one means go ahead, a filled
 * one is the refusal to show. Configuration, claims and session files are read at the time of each
 * call, so an answer can be out of date a moment later; the functions that mark or move a meeting
 * therefore run their own refusal check first. The remaining functions build texts and sources
 * from a session's files, for export, for sending and for questions across meetings, and store the
 * delivery settings.
 */
#include "scribwell/windows/RecordingsWindow/MeetingRules.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Credentials.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"
#include "scribwell/windows/MeetingDocuments/MeetingExport.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"

namespace fs = std::filesystem;

namespace scribwell {
using Kind = SessionInventory::Step::Kind;

namespace {
// Only an unreadable file refuses; each other state of the configuration passes. Callers ask this
// before they judge the meeting's work, so the user hears of the broken file and not of some
// consequence of it.
std::optional<std::string> configRefusal() {
    Config::File file = Config::file();
    if (file.kind == Config::File::Kind::unreadable)
        return PostProcessor::Refusal::configUnreadable(file.reason).described();
    return std::nullopt;
}

// The holder is read in a second step after the claim is seen held, so it may be gone by then;
// Busy is given the optional as it comes.
std::optional<std::string> claimRefusal(const fs::path& dir) {
    if (!SessionClaim::isHeld(dir)) return std::nullopt;
    return SessionClaim::Busy(dir.filename().string(), SessionClaim::holder(dir)).described();
}

// Counts the steps that follow a transcript. Whether the transcript itself is missing is judged
// apart from this, from the item's transcript step.
bool owes(const PostProcessor::Work& work) { return work.names || work.summary; }
}  // namespace

std::string MeetingRules::allDone() {
    return localised("Everything that can be done here is already done.", "Всё, что можно было сделать, уже сделано.");
}

// The order of the checks settles which reason the user gets. A finished transcript is judged
// before the transcription switch, so with transcription off a meeting that still owes its summary
// gets `finish`, while one without a transcript is refused.
MeetingRules::Decision MeetingRules::decision(const Item& item, const PostProcessor::Policy& policy,
                                              bool transcriptionEnabled) {
    using D = Decision::Kind;
    // Comes before anything that looks into the folder, since the meeting's files are not there
    // yet.
    if (item.unwritten) return {D::refuse, notWrittenYet(item)};
    if (auto refused = configRefusal()) return {D::refuse, *refused};
    if (item.transcript.kind == Kind::done)
        return owes(PostProcessor::outstanding(item.dir, policy)) ? Decision{D::finish, {}} : Decision{D::nothingToDo, {}};
    if (!transcriptionEnabled) return {D::refuse, PostProcessor::Refusal::transcriptionOff().described()};
    if (auto obstacle = PostProcessor::obstacleToTranscribing(item.dir))
        return {D::refuse, PostProcessor::Refusal::cannotTranscribe(*obstacle).described()};
    // A failed transcript is refused with the reason kept in the item, not resumed. The way on
    // from there is a new request, which inlineRetranscribeTitle offers while there is audio.
    if (item.transcript.kind == Kind::failed)
        return {D::refuse, PostProcessor::Refusal::retired(item.transcript.reason).described()};
    return {D::resume, {}};
}

// Explains a run that changed nothing. Unlike claimRefusal it asks whether the holder is still
// alive, so a claim left behind by a process that ended is not reported as work in progress.
std::string MeetingRules::nothingDoneLine(const Path& dir) {
    if (auto refused = configRefusal()) return *refused;
    if (auto holder = SessionClaim::holder(dir); holder && SessionClaim::holderIsAlive(*holder))
        return SessionClaim::Busy(dir.filename().string(), holder).described();
    return allDone();
}

// Offered for a failed transcript with audio left; an empty optional means there is no such button
// to show.
std::optional<std::string> MeetingRules::inlineRetranscribeTitle(const Item& item) {
    if (item.transcript.kind == Kind::failed && item.hasAudio) return localised("Re-transcribe", "Расшифровать заново");
    return std::nullopt;
}

std::string MeetingRules::notOurs() {
    return localised("This folder isn't a recording of Vesk's own, so Vesk leaves it as it is.",
                     "Эта папка не запись Vesk, поэтому Vesk её не трогает.");
}

// Callers test `unwritten` before asking. Any cause other than a read-only disk gets the line
// about disk room.
std::string MeetingRules::notWrittenYet(const Item& item) {
    if (item.unwritten && item.unwritten->cause == Item::Unwritten::Cause::readOnly)
        return localised("The meeting is saved first, once its disk can be written again.",
                         "Сначала встреча сохранится — когда на её диск снова можно будет писать.");
    return localised("The meeting is saved first, once the disk has room.",
                     "Сначала встреча сохранится — когда на диске появится место.");
}

// Ownership is tested first: for a folder that isn't ours that is the lasting reason, while a
// configuration error or a claim may pass.
std::optional<std::string> MeetingRules::retranscriptionRefusal(const Path& dir) {
    if (!OurMeeting::is(dir)) return notOurs();
    if (auto refused = configRefusal()) return refused;
    return claimRefusal(dir);
}

// An empty result means the request now stands; a text says why it doesn't. With an engine named,
// the choice goes into the session record along with the request, and is taken back if the request
// fails.
std::optional<std::string> MeetingRules::markForRetranscription(const Path& dir, const std::optional<std::string>& engine) {
    if (auto refused = retranscriptionRefusal(dir)) return refused;
    // A request whose run gave up is asked for afresh.
    if (TranscriptVersions::requestWaits(dir))
        return localised("A new transcript of this recording is already waiting its turn.",
                         "Новая расшифровка этой записи уже ждёт очереди.");
    if (engine) {
        // The engine is asked of the meeting judged here, and put back there
        // when the request can't be made.
        const auto meeting = OurMeeting::judge(dir);
        // The refusal check above looked at the folder by its path, and it may have changed since.
        // It is judged again here, and the record is read and written through the folder of that
        // judgement.
        if (!meeting) return notOurs();
        const auto record = SessionState::record(meeting->folder());
        // Stays empty when the record named no engine, which keeps "none was set" apart from a set
        // value. With "a" recorded and "b" asked for, a failed request takes the record from "a"
        // to "b" and back to "a".
        std::optional<nlohmann::json> earlier;
        if (record && record->contains("transcription_engine")) earlier = record->at("transcription_engine");
        // Written before the request is marked, so that a run that picks the request up at once
        // already finds the engine in the record.
        SessionState::update(meeting->folder(), {{"transcription_engine", nlohmann::json(*engine)}});
        if (PostProcessor::markForRetranscription(dir)) return std::nullopt;
        SessionState::update(meeting->folder(), {{"transcription_engine", earlier}});
    } else if (PostProcessor::markForRetranscription(dir)) {
        return std::nullopt;
    }
    // The failed mark gives no reason of its own. The checks are asked once more, because a claim
    // may have been taken since the first time; if they still pass, nothing is left to report but
    // that all is done.
    if (auto refused = retranscriptionRefusal(dir)) return refused;
    return allDone();
}

// Gives the Markdown file to open, making it from the stored transcript when it is missing. An
// empty result covers a folder that isn't ours, a transcript that can't be read and a failed write
// alike.
std::optional<fs::path> MeetingRules::readableTranscript(const Path& dir) {
    fs::path markdown = dir / Transcript::markdownFileName;
    std::error_code error;
    // A file that is there is handed over unchanged, also from a folder that isn't ours, since
    // nothing has to be written for it.
    if (fs::exists(markdown, error)) return markdown;
    // Written only into a meeting of ours, through the folder judged.
    const auto folder = OurMeeting::open(dir);
    if (!OurMeeting::is(folder)) return std::nullopt;
    auto transcript = Transcript::read(folder);
    if (!transcript) return std::nullopt;
    auto names = SpeakerNameRecord::read(folder);
    try {
        transcript->writeMarkdown(folder, names ? std::optional(names->names()) : std::nullopt);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return fs::exists(markdown, error) ? std::optional(markdown) : std::nullopt;
}

// Looks at the claim alone. Where the folder lies and whose it is are trashRefusal's part, so a
// deletion needs both answers.
std::optional<std::string> MeetingRules::deleteRefusal(const Path& dir) {
    if (!SessionClaim::isHeld(dir)) return std::nullopt;
    return localised("Vesk is working on this recording right now — transcribing or summarising it. Delete it once that "
                     "has finished.",
                     "Vesk сейчас работает с этой записью — расшифровывает её или пишет саммари. Удалите её, когда "
                     "это закончится.");
}

// Lets through only a real folder lying directly in the recordings folder. With the root "/r",
// "/r/a" goes on to the ownership check, while "/r/a/b" is refused because its parent is "/r/a".
std::optional<std::string> MeetingRules::trashRefusal(const Path& dir, const Path& root) {
    auto refusal = [&] {
        return localised("This folder isn't a recording of the recordings folder, so it stays where it is.",
                         "Эта папка не запись из папки записей, поэтому она остаётся на месте.");
    };
    // lstat does not follow links, so a symbolic link to a folder is refused here; stat would
    // describe the link's target and let it through.
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return refusal();
    std::error_code error;
    // Both sides are resolved before they are compared, so a root reached through a link or
    // spelled differently still matches. The last name is left out of this and checked on its own.
    fs::path parent = fs::weakly_canonical(dir.parent_path(), error);
    if (error) return refusal();
    fs::path base = fs::weakly_canonical(root, error);
    // A matching parent is not enough. "/r/" has the parent "/r" and an empty last name, and so
    // means the root itself; "/r/.." has the same parent but means the folder above it.
    if (error || parent != base || dir.filename().empty() || dir.filename() == "." || dir.filename() == "..")
        return refusal();
    if (!OurMeeting::is(dir)) return notOurs();
    return std::nullopt;
}

// Percent-encodes a path byte by byte and leaves "/" as it is, so the folders stay apart. "/r/a
// b%" becomes "/r/a%20b%25".
std::string MeetingRules::trashInfoPath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        // A plain char can be negative for bytes above 0x7F. isalnum has no defined result for
        // such a value, and the shift below would give an index outside the table.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::strchr("-_.!~*'()/", ch) != nullptr) {
            out += ch;
        } else {
            out += '%';
            // The upper four bits come first: a blank is 0x20, which gives the digits 2 and 0.
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

namespace {

// The library that moves a folder to the trash writes the "Path" of its
// ".trashinfo" as the bytes of the path, which a file manager reads back as
// a URI path: a name with a blank, a "%", a line break or a letter beyond
// ASCII could not be restored. Where the line holds the folder's path as it
// was (whole, or from its top folder on), it is written again, encoded.
void encodeTrashInfoPath(const QString& trashed, const std::string& source) {
    // Despite its name this is the trashed folder's own path. For "/T/files/x" the next line gives
    // "/T/info/x.trashinfo", the record the trash keeps beside it.
    const fs::path files = fs::path(QFile::encodeName(trashed).toStdString());
    const fs::path info = files.parent_path().parent_path() / "info" / (files.filename().string() + ".trashinfo");
    auto text = platform::readFile(info);
    if (!text) return;
    // The key is looked for at the start of a line, so that "Path=" in the middle of another value
    // is not taken for it.
    size_t valueStart = text->starts_with("Path=") ? 0 : text->find("\nPath=");
    if (valueStart == std::string::npos) return;
    valueStart += valueStart == 0 ? 5 : 6;
    const std::string_view rest = std::string_view(*text).substr(valueStart);
    // The whole path first, then each tail after a "/".
    for (size_t from = 0; from < source.size();) {
        // For the source "/mnt/d/a b" the tries are the whole path, then "d/a b", then "a b". The
        // second is what the line holds when the trash belongs to a disk mounted at "/mnt".
        const std::string_view raw = std::string_view(source).substr(from);
        // The match has to reach the end of the line. Without that, the source "/r/a" would also
        // match a line that holds "/r/ab".
        if (rest.starts_with(raw) && (rest.size() == raw.size() || rest[raw.size()] == '\n')) {
            const std::string encoded = MeetingRules::trashInfoPath(raw);
            // Nothing in the path needed encoding, so the record stays as the library wrote it. A
            // line already encoded as "a%20b" doesn't match the raw "a b" above, and so isn't
            // encoded twice.
            if (encoded == raw) return;
            text->replace(valueStart, raw.size(), encoded);
            try {
                platform::writeFileAtomically(info, *text);
            } catch (const std::exception&) {
                // The folder is in the trash either way; only its way back is harder.
            }
            return;
        }
        const size_t slash = source.find('/', from + 1);
        if (slash == std::string::npos) return;
        from = slash + 1;
    }
}

// The trash lives in the user's data folder. Where that folder is missing
// the library puts "files" and "info" in the working folder instead of a
// trash, so it is made first (0700), as the desktop's trash rules ask.
void makeDataFolderForTrash() {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (location.isEmpty()) return;
    const fs::path data(QFile::encodeName(location).toStdString());
    std::error_code error;
    // If the folder is there, or it can't be told whether it is, nothing is touched. The rights
    // below are therefore set only on a data folder that this call has made.
    if (fs::exists(data, error) || error) return;
    if (fs::create_directories(data, error)) fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace, error);
}

}  // namespace

// An empty result means the folder is in the trash. Claims are not looked at here; that is
// deleteRefusal's question.
std::optional<std::string> MeetingRules::moveToTrash(const Path& dir, const Path& root) {
    if (auto refused = trashRefusal(dir, root)) return refused;
    makeDataFolderForTrash();
    QFile folder(QString::fromStdString(dir.string()));
    // Taken before the move, because a successful moveToTrash changes the QFile's name to the
    // place in the trash. Below, `fileName()` is the new path and `source` the old one.
    const std::string source = QFile::encodeName(QFileInfo(folder).absoluteFilePath()).toStdString();
    if (folder.moveToTrash()) {
        encodeTrashInfoPath(folder.fileName(), source);
        return std::nullopt;
    }
    std::string reason = folder.errorString().toStdString();
    return localised("The recording couldn't be moved to the trash", "Запись не удалось переместить в корзину") +
           (reason.empty() ? std::string(".") : ": " + reason);
}

// The first case that fits is told, from the most immediate to the least: a run at work, the
// setting switched off, a trouble still standing, a transcript put off, and at last the plain
// queue.
std::string MeetingRules::waitingLine(const Item& item) {
    // What the asked-for transcript waits for, and what starts it: a greyed
    // Re-transcribe alone would leave the user waiting for nothing.
    if (SessionClaim::isHeld(item.dir))
        return localised("A new transcript of this recording is being made.", "Новая расшифровка этой записи уже делается.");
    if (item.transcript.kind == Kind::off)
        return localised("A new transcript is asked for; it is made once \u201cTranscribe recordings\u201d is on again in "
                         "Settings.",
                         "Новая расшифровка запрошена; она будет сделана, когда в настройках снова включат "
                         "\u00abРасшифровывать записи\u00bb.");
    if (item.transcriptTrouble && !LocalModelStatus::waitIsOver(*item.transcriptTrouble))
        return localised("A new transcript is asked for and waits. ", "Новая расшифровка запрошена и ждёт. ") +
               item.transcriptTrouble->sentence();
    if (item.transcript.kind == Kind::deferred)
        return localised("A new transcript is asked for and waits until this computer can make it; Finish processing "
                         "tries again.",
                         "Новая расшифровка запрошена и ждёт, пока этот компьютер сможет её сделать; «Завершить "
                         "обработку» попробует снова.");
    return localised("A new transcript is waiting its turn; Finish processing starts it.",
                     "Новая расшифровка ждёт очереди; «Завершить обработку» запустит её.");
}

// Settles every button from one reading of the meeting. `working` switches off whatever would
// change it and also leaves the "why not" lines unset, as those are filled in only while no task
// runs.
MeetingRules::Buttons MeetingRules::buttons(const std::optional<Item>& item, const std::optional<Version>& chosen,
                                            const std::optional<Path>& shown, bool working) {
    Buttons b;
    if (item && item->unwritten) {
        // Not on the disk yet: nothing of the meeting's can be read, played,
        // changed or sent. Its folder is there to be looked at.
        b.openFolder = true;
        if (!working) b.retranscribeWhyNot = b.rebuildWhyNot = notWrittenYet(*item);
        return b;
    }
    // The chosen version is a request whose transcript isn't made yet, so there is nothing to
    // open, rebuild or correct in it.
    bool request = chosen && chosen->isRequest;
    bool failedStep = item && (item->summary.kind == Kind::failed || item->speakers.kind == Kind::failed);
    b.waiting = item && TranscriptVersions::requestWaits(item->dir);
    // The states in which pressing Finish can start the asked-for transcript. With transcription
    // off, for one, the button would do nothing; waitingLine tells the user so instead.
    const bool requestRuns =
        item && (item->transcript.kind == Kind::pending || item->transcript.kind == Kind::deferred);
    // The first branch that fits decides. Outstanding work is looked up in the last one, once no
    // failed step, trouble or request has settled the answer.
    if (working)
        b.finish = false;
    else if (request)
        b.finish = requestRuns;
    else if (b.waiting && requestRuns)
        b.finish = true;  // the asked-for transcript, whichever version is shown: pressing it starts the run
    else if (failedStep)
        b.finish = true;
    else if (item && item->transcriptTrouble &&
             (item->transcript.kind == Kind::pending || item->transcript.kind == Kind::deferred))
        b.finish = true;  // a run failed: pressing it asks the queue to try again
    else if (shown)
        b.finish = owes(PostProcessor::outstanding(*shown, PostProcessor::Policy::configured()));
    std::error_code error;
    // A waiting request blocks a second one here, as it does in markForRetranscription.
    b.retranscribe = !working && item && item->hasAudio && !b.waiting;
    if (!working && item && b.waiting)
        b.retranscribeWhyNot = waitingLine(*item);
    else if (!working && item && !item->hasAudio)
        b.retranscribeWhyNot = localised("There is no audio left to transcribe again.",
                                         "Звука, чтобы расшифровать заново, не осталось.");
    // The meeting's own transcript is read once, also when it is the one shown.
    bool ownTranscript = item && Transcript::read(item->dir).has_value();
    // Either a stored transcript or a Markdown file will do, as readableTranscript can use both.
    if (!request && shown)
        b.openTranscript = (item && *shown == item->dir ? ownTranscript : Transcript::read(*shown).has_value()) ||
                           fs::exists(*shown / Transcript::markdownFileName, error);
    b.openFolder = item.has_value();
    b.deleteRecording = !working && item;
    b.rebuild = !working && !request && ownTranscript;
    if (!working && item && request)
        b.rebuildWhyNot = localised("The summary is written from the new transcript once it is made.",
                                    "Саммари будет написано по новой расшифровке, когда она будет готова.");
    else if (!working && item && !ownTranscript)
        b.rebuildWhyNot = localised("There is no transcript to summarise yet.", "Пока нет расшифровки, чтобы составить саммари.");
    // Words are replaced only in the meeting's own transcript: with no version chosen, or with the
    // chosen one lying in the meeting's own folder. Earlier versions stay as they were.
    b.replaceWord = !working && b.rebuild && (!chosen || (item && chosen->dir == item->dir));
    b.share = item.has_value();
    // Has to come after all the rules above, since it overrules what they allowed.
    if (item && !item->ours) {
        // A folder of the user's own is shown, never changed: what would
        // write to it, move or delete it is not offered.
        b.finish = b.retranscribe = b.deleteRecording = b.rebuild = b.replaceWord = b.share = false;
        // Without the Markdown file, opening would mean writing one, which readableTranscript
        // refuses to do in a folder that isn't ours.
        b.openTranscript = b.openTranscript && fs::exists(item->dir / Transcript::markdownFileName, error);
        if (!working) b.retranscribeWhyNot = b.rebuildWhyNot = notOurs();
    }
    return b;
}

// Returns either the written file or the text that says why there is none. Each file gets a new
// folder of its own, so it can keep its plain name and two exports of the same name don't
// overwrite each other.
MeetingRules::FileToSend MeetingRules::fileToSend(const std::string& text, const std::string& fileName) {
    // The place named is the scratch folder the file's own folder goes in.
    Path place = platform::PrivateTemp::sharedFolder();
    std::error_code reason;
    try {
        // If this throws, `place` still holds the shared folder set above, so the refusal can name
        // a location.
        place = platform::PrivateTemp::directory();
        const Path folder = place / newUuidText();
        fs::create_directory(folder);
        const Path file = folder / fileName;
        platform::writeFileAtomically(file, text);
        return {file, {}};
    } catch (const fs::filesystem_error& e) {
        reason = e.code();
    } catch (const platform::FileError& e) {
        // The error number is wrapped as a generic code, so that sendRefusal can compare it with
        // the std::errc values.
        reason = std::error_code(e.errorNumber(), std::generic_category());
    } catch (const std::system_error& e) {
        reason = e.code();
    } catch (const std::exception&) {
        // An exception that carries no code still has to give a reason, or the message would be
        // left with "unknown error".
        reason = std::make_error_code(std::errc::io_error);
    }
    return {std::nullopt, sendRefusal(place, reason)};
}

// Comparing with std::errc matches system and generic codes alike. A used-up quota has no
// std::errc value, so it is compared by number and reported as a full disk.
std::string MeetingRules::sendRefusal(const Path& place, std::error_code reason) {
    const std::string where = Home::current().abbreviating(place.string());
    std::string why;
    if (reason == std::errc::permission_denied || reason == std::errc::operation_not_permitted)
        why = localised("Vesk isn't allowed to write there", "Vesky не может туда писать");
    else if (reason == std::errc::read_only_file_system)
        why = localised("that place can only be read", "там можно только читать");
    else if (reason == std::errc::no_space_on_device || reason.value() == EDQUOT)
        why = localised("the disk is full", "диск заполнен");
    else {
        std::string message = reason ? reason.message() : std::string("unknown error");
        // The message stands inside a sentence, so "No such device" is quoted as "no such device".
        if (!message.empty()) message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
        why = localised("the system says \u201c" + message + "\u201d", "система отвечает: \u00ab" + message + "\u00bb");
    }
    return localised("The file to send couldn't be made in " + where + ": " + why +
                         ". Save as Markdown\u2026 puts it in a folder you choose instead.",
                     "Файл для отправки не удалось создать в " + where + ": " + why +
                         ". \u00abСохранить как Markdown\u2026\u00bb сохранит его в папку, которую вы выберете.");
}

// Each level of the calendar entry is checked for its type before it is used, so an entry of
// another shape gives no participants and doesn't throw. A meeting without a title is exported
// under its name.
std::string MeetingRules::exportText(const Item& item, bool includeTranscript) {
    std::vector<std::string> participants;
    if (auto meta = SessionState::record(item.dir)) {
        auto calendar = meta->find("calendar");
        if (calendar != meta->end() && calendar->is_object()) {
            auto attendees = calendar->find("attendees");
            if (attendees != calendar->end() && attendees->is_array())
                for (const auto& a : *attendees)
                    if (a.is_string()) participants.push_back(a.get<std::string>());
        }
    }
    return MeetingExport::markdown(item.title.value_or(item.name), RecordingLines::dateLine(item), participants,
                                   platform::readFileBeneath(item.dir, "summary.md"), Transcript::read(item.dir),
                                   SpeakerNameRecord::read(item.dir), includeTranscript);
}

std::string MeetingRules::replacedLine(size_t count) {
    if (count == 0) return localised("That word isn't in this transcript.", "Такого слова в расшифровке нет.");
    return localised("Replaced in " + std::to_string(count) + " places.", "Заменено мест: " + std::to_string(count) + ".");
}

// Stores the settings first and the keys after them. When a key is refused, the settings, and a
// key written before it, stay saved; the returned text speaks of the refused key alone.
std::optional<std::string> MeetingRules::saveDelivery(const DeliveryForm& form) {
    // Blanks around the text are dropped, and a field left with nothing is passed on as no value,
    // not as an empty string.
    auto saved = [](const std::string& text) -> std::optional<nlohmann::json> {
        std::string trimmed = trimmedText(text);
        if (trimmed.empty()) return std::nullopt;
        return nlohmann::json(trimmed);
    };
    Config::update(Config::Key::deliveryWebhookURL, saved(form.webhook));
    Config::update(Config::Key::deliveryTelegramChatId, saved(form.telegramChat));
    Config::update(Config::Key::deliveryNotionPage, saved(form.notionPage));
    Config::update(Config::Key::deliveryIncludeTranscript,
                   form.includeTranscript ? std::optional<nlohmann::json>(true) : std::nullopt);
    Config::Object in = Config::load();
    struct Secret {
        const std::string& typed;
        Config::Key pathKey;
        const char* file;
        const char* service;
    };
    for (const Secret& secret : {Secret{form.telegramToken, Config::Key::deliveryTelegramKeyPath, "telegram", "Telegram"},
                                 Secret{form.notionKey, Config::Key::deliveryNotionKeyPath, "notion", "Notion"}}) {
        std::string key = trimmedText(secret.typed);
        // An empty key field means "leave the saved key alone", unlike the fields above, where an
        // empty field is passed on as no value.
        if (key.empty()) continue;
        // Starts from the file in our own keys folder; a path named in the configuration takes its
        // place, and the flag then marks it as configured.
        Credentials::Slot slot{Config::keysDir() / secret.file, false};
        if (auto configured = Config::text(secret.pathKey, in))
            slot = {Config::expandedPath(*configured, false), true};
        // A key the configuration reads from a file of the user's own is
        // never written from here: the user keeps that file.
        if (!slot.isScribWells()) {
            return std::string(secret.service) + ": " + Credentials::notOursToWrite(slot) + ".";
        }
        try {
            Credentials::writeSecret(key, slot.path);
        } catch (const std::exception&) {
            return localised("The key couldn't be saved.", "Не удалось сохранить ключ.");
        }
    }
    return std::nullopt;
}

std::vector<MeetingRules::AskMeeting> MeetingRules::inScope(const std::vector<Item>& everything,
                                                            const std::optional<std::string>& scope) {
    std::vector<AskMeeting> list;
    for (const Item& item : everything) {
        // The "/" keeps to whole project names: the scope "work" takes "work" and "work/a" but not
        // "workshop". With a scope set, meetings without a project are left out; without one,
        // every meeting is taken.
        if (scope && !(item.project && (*item.project == *scope || item.project->rfind(*scope + "/", 0) == 0))) continue;
        list.push_back({item.dir, item.title, item.started});
    }
    return list;
}

// Reads each meeting's texts from its folder, puts the speakers' given names into the transcript,
// and leaves the choice for this question to MeetingChat::candidates.
std::vector<MeetingChat::Source> MeetingRules::askSources(const std::string& question,
                                                          const std::vector<AskMeeting>& meetings, SystemTime now) {
    std::vector<MeetingChat::Source> sources;
    for (const AskMeeting& m : meetings) {
        MeetingChat::Source source;
        source.dir = m.dir;
        source.title = m.title.value_or(m.dir.filename().string());
        source.started = m.started;
        source.summary = platform::readFileBeneath(m.dir, "summary.md");
        source.notes = platform::readFileBeneath(m.dir, "notes.md").value_or("");
        if (auto transcript = Transcript::read(m.dir)) {
            auto names = SpeakerNameRecord::read(m.dir);
            source.transcript = transcript->named(names ? std::optional(names->names()) : std::nullopt);
        }
        // Notes alone don't make a source: a meeting with neither a transcript nor a summary is
        // left out.
        if (source.transcript || source.summary) sources.push_back(std::move(source));
    }
    return MeetingChat::candidates(question, sources, now);
}

}  // namespace scribwell
