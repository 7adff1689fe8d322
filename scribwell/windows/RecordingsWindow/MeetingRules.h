#pragma once
// What the meeting detail's actions decide before and after they touch a
// session folder, as plain functions over the folder and the configuration:
// what "Finish processing" does, the re-transcription request with its
// refusals, whether a folder may go to the trash, the readable transcript,
// which buttons are usable, the export text, and the delivery settings form. No display is needed.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "scribwell/core/Companion/MeetingChat.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"

namespace scribwell {

class MeetingRules {
public:
    using Item = SessionInventory::Item;
    using Path = std::filesystem::path;
    using Version = TranscriptVersions::Version;

    // ----- Finish processing ---------------------------------------------------
    struct Decision {
        enum class Kind { resume, refuse, finish, nothingToDo };
        Kind kind = Kind::nothingToDo;
        std::string text;  // refuse: why
        bool operator==(const Decision&) const = default;
    };
    static Decision decision(const Item& item, const PostProcessor::Policy& policy, bool transcriptionEnabled);
    // Why a finish wrote nothing.
    static std::string nothingDoneLine(const Path& dir);
    static std::string allDone();

    // ----- Transcribe again ------------------------------------------------------
    // "Re-transcribe" for a row whose transcript failed and whose audio is there.
    static std::optional<std::string> inlineRetranscribeTitle(const Item& item);
    // Why the folder can't be marked now (unreadable configuration, claimed).
    static std::optional<std::string> retranscriptionRefusal(const Path& dir);
    // Why nothing is done to a listed folder that is not a meeting of ours.
    static std::string notOurs();
    // Why nothing is done yet to a listed meeting that is not on the disk
    // yet (Item::unwritten).
    static std::string notWrittenYet(const Item& item);
    // Asks for a new transcript, with `engine` in place of the configured one;
    // nothing on success, else the sentence to show. A failed request puts
    // the earlier engine choice back.
    static std::optional<std::string> markForRetranscription(const Path& dir, const std::optional<std::string>& engine);

    // ----- Open and delete ---------------------------------------------------------
    // "transcript.md" of the folder, written from "transcript.json" when missing.
    static std::optional<Path> readableTranscript(const Path& dir);
    static std::optional<std::string> deleteRefusal(const Path& dir);
    // Why `dir` may not be moved to the trash from the window: it must be a
    // real folder directly inside the recordings root (not a link, not the
    // root itself, nothing outside it). Nothing when it may.
    static std::optional<std::string> trashRefusal(const Path& dir, const Path& root);
    // Moves the folder to the desktop's trash; nothing on success, else why not.
    // Its ".trashinfo" names where it came from percent-encoded, as file
    // managers read it back to restore it.
    static std::optional<std::string> moveToTrash(const Path& dir, const Path& root);
    // A path as a ".trashinfo" holds it: each byte but the unreserved ones
    // of a URI (letters, digits, "-_.!~*'()") and "/" as "%HH".
    static std::string trashInfoPath(std::string_view path);

    // ----- Buttons --------------------------------------------------------------------
    struct Buttons {
        bool finish = false, retranscribe = false, openTranscript = false, openFolder = false, deleteRecording = false;
        bool rebuild = false, replaceWord = false, share = false;
        bool waiting = false;  // a new transcript is already requested
        // Why Re-transcribe can't be pressed, shown beside the buttons; empty
        // when it can, or while something else is at work.
        std::string retranscribeWhyNot;
        // Why the summary's Rebuild can't be pressed, on the button; empty
        // when it can, or while something else is at work.
        std::string rebuildWhyNot;
        bool operator==(const Buttons&) const = default;
    };
    // `chosen` is the version picked in the version menu, `shown` the folder
    // whose files the detail shows.
    static Buttons buttons(const std::optional<Item>& item, const std::optional<Version>& chosen,
                           const std::optional<Path>& shown, bool working);
    // Beside a greyed Re-transcribe while a new transcript is asked for: what
    // it waits for (its turn, a model, a connection, transcription switched
    // on) and what starts it.
    static std::string waitingLine(const Item& item);

    // ----- Export ------------------------------------------------------------------------
    static std::string exportText(const Item& item, bool includeTranscript);
    // The file "Send…" hands on: `text` as `fileName`, in a new folder of its
    // own in the program's scratch folder. Either the file, or why it
    // couldn't be made, in a sentence that names the place.
    struct FileToSend {
        std::optional<Path> file;
        std::string refusal;
    };
    static FileToSend fileToSend(const std::string& text, const std::string& fileName);
    // "The file to send couldn't be made in <place>: <reason>." and what to do instead.
    static std::string sendRefusal(const Path& place, std::error_code reason);

    // ----- Replace a word ----------------------------------------------------------------
    static std::string replacedLine(size_t count);

    // ----- Delivery set-up -----------------------------------------------------------------
    struct DeliveryForm {
        std::string webhook, telegramChat, telegramToken, notionPage, notionKey;
        bool includeTranscript = false;
    };
    // Saves the form: the configuration keys, then the tokens that were
    // typed, each only into the key file the configuration reads. Nothing
    // when all went well, else the sentence to show.
    static std::optional<std::string> saveDelivery(const DeliveryForm& form);

    // ----- The ask page --------------------------------------------------------------------------
    struct AskMeeting {
        Path dir;
        std::optional<std::string> title;
        std::optional<SystemTime> started;
    };
    // The meetings of `everything` in a folder and its sub-folders, in order;
    // every meeting without a scope.
    static std::vector<AskMeeting> inScope(const std::vector<Item>& everything, const std::optional<std::string>& scope);
    // The meetings with a transcript or a summary that the question is about.
    // Reads the folders; run it off the main thread.
    static std::vector<MeetingChat::Source> askSources(const std::string& question, const std::vector<AskMeeting>& meetings,
                                                       SystemTime now);

};

}  // namespace scribwell
