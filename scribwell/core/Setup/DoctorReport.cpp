/*
 * Builds the health report as a list of checks and prints it. run() asks the checks in the order
 * they are shown; each starts out as ok and returns at the first thing it finds wrong, with a
 * remedy where there is one. The search for command-line tools runs in the background during the
 * audio checks and is waited for before the summary check needs its results.
 * canContinueIntoSetup() reads the finished list and decides by the status and name of each check.
 */
#include "scribwell/core/Setup/DoctorReport.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <iostream>

#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "platform/audio/PulseConnection.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/FileModes.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Sessions/MeetingLanguages.h"
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/core/Setup/SetupState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextJoin.h"

namespace scribwell {
namespace fs = std::filesystem;
using K = Config::Key;


// Below an hour the form is minutes and seconds, above it hours come first: 75 gives "1:15" and
// 3725 gives "1:02:05". Negative input isn't handled here; checkLiveRecording() clamps it to zero
// beforehand.
std::string DoctorReport::elapsed(long long seconds) {
    char text[64];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return text;
}

// Without the back-end checks the list ends at the recordings folder, and no tool, key or model is
// looked at.
std::vector<Check> DoctorReport::run(const fs::path& recordingsRoot, bool includeBackendChecks) {
    // The back-end checks spend their time waiting on other programs (the
    // login shell that finds the command-line tools, the tools' own version
    // queries): those start now and run while the sound server is asked.
    std::future<void> tools;
    // The future stays without a task when the back-end checks are off, and get() must not be
    // called on it then; the early return further down sees to that.
    if (includeBackendChecks) tools = platform::runAsync(&DoctorReport::findBackendTools);
    std::vector<Check> checks;
    checks.push_back(checkLiveRecording(recordingsRoot));
    checks.push_back(checkConfig());
    // One reading of the sound server serves both of its checks.
    const auto devices = platform::PulseDevices::readOnce();
    checks.push_back(checkMicrophone(SetupPermissions::microphoneFacts(devices)));
    // The tone test is remembered in the setup state, so the report needs to play nothing: it
    // compares the stored time with now.
    checks.push_back(checkSystemAudio(SetupState::systemAudioHeardAt(SetupState::path()),
                                      std::chrono::system_clock::now(), defaultOutputHasMonitor(devices)));
    checks.push_back(checkRecordingsRoot(recordingsRoot));
    if (!includeBackendChecks) return checks;
    checks.push_back(checkTranscription());
    checks.push_back(checkAutoRecord());
    // Waits for the background search and passes on an exception thrown in it. It has to come
    // before checkSummary(), which would otherwise query the same tools while the search is still
    // at work.
    tools.get();
    checks.push_back(checkSummary());
    // These last two checks are optional: a check that doesn't apply returns nothing and leaves no
    // line, rather than showing as ok.
    if (auto names = checkSpeakerNames()) checks.push_back(*names);
    if (auto inbox = checkPhoneInbox()) checks.push_back(*inbox);
    return checks;
}

// An ok check prints "ok" whatever its text holds, but its remediation is still printed: that is
// how the default microphone and the age of the tone test appear under a line without problems.
// The explained text is not printed.
void DoctorReport::print(const std::vector<Check>& checks, std::ostream& out) {
    for (const auto& check : checks) {
        const char* mark = check.status.kind == CheckStatus::Kind::ok     ? "✓"
                           : check.status.kind == CheckStatus::Kind::warn ? "!"
                                                                            : "✗";
        out << mark << " " << check.name << ": "
            << (check.status.kind == CheckStatus::Kind::ok ? std::string("ok") : check.status.text) << "\n";
        if (check.remediation) out << "    → " << *check.remediation << "\n";
    }
    out.flush();
}

void DoctorReport::print(const std::vector<Check>& checks) { print(checks, std::cout); }

// Warnings don't stop the setup, and neither does a failed microphone. Of the checks run() makes,
// that leaves the recordings folder as the one whose failure does. The microphone is recognised by
// its name, so renaming that check in checkMicrophone() would change the answer here.
bool DoctorReport::canContinueIntoSetup(const std::vector<Check>& checks) {
    for (const auto& check : checks)
        if (check.status.kind == CheckStatus::Kind::fail && check.name != "microphone") return false;
    return true;
}

// ----- 1. recording -----------------------------------------------------------

Check DoctorReport::checkLiveRecording(const fs::path& root) {
    // Reads the folder and the clock, and leaves the judgement to the overload below, which
    // depends only on what it is given.
    return checkLiveRecording(LiveRecordings::inProgressIn(root), std::chrono::system_clock::now());
}

// A session being recorded outranks interrupted ones: as soon as one is live, only live sessions
// are named, and the interrupted ones are reported when none is.
Check DoctorReport::checkLiveRecording(const std::vector<LiveRecordings::InProgress>& sessions, SystemTime now) {
    Check check{"recording", CheckStatus::ok(), {}, {}};
    if (sessions.empty()) return check;
    std::vector<std::string> live;
    for (const auto& s : sessions) {
        if (s.state != FolderState::Kind::recording) continue;
        std::string entry = s.folder.filename().string();
        if (!s.started) {
            entry += " (started when unknown)";
        } else {
            // A start later than now, as after the clock was set back, shows as 0:00 instead of a
            // negative time.
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *s.started).count();
            entry += " (" + elapsed(std::max<long long>(0, seconds)) + ")";
        }
        live.push_back(entry);
    }
    // There are sessions, but none is in the recording state, so all of them are listed as
    // interrupted.
    if (live.empty()) {
        std::vector<std::string> names;
        for (const auto& s : sessions) names.push_back(s.folder.filename().string());
        check.status = CheckStatus::warn("interrupted and not yet recovered — " + joined(names, ", "));
        check.remediation =
            "start Vesk: the next launch writes the meta.json that crash left unwritten and transcribes the audio";
        return check;
    }
    check.status = CheckStatus::warn("in progress — " + joined(live, ", "));
    check.remediation =
        "stop it in Vesk before quitting or replacing the app: the session is saved either way, but nothing is "
        "recorded until Vesk runs again";
    return check;
}

// ----- 2. config ----------------------------------------------------------------

Check DoctorReport::checkConfig() {
    Check check{"config", CheckStatus::ok(), {}, {}};
    // Looks at the file's own contents rather than at loaded settings, and gathers every problem
    // into one warning.
    const auto problems = Config::problems(Config::file());
    if (problems.empty()) return check;
    std::vector<std::string> texts;
    bool unreadable = false;
    for (const auto& p : problems) {
        texts.push_back(p.explanation());
        // One unreadable problem is enough to change the remedy: such a file has to be mended by
        // hand or moved aside, while single wrong values can also be cleared in Settings.
        unreadable = unreadable || p.kind == Config::Problem::Kind::unreadable;
    }
    check.status = CheckStatus::warn(joined(texts, " "));
    const std::string path = Config::path().string();
    check.remediation = unreadable ? "fix " + path + " by hand, or move it aside to start again from the defaults: " +
                                         "mv " + path + " " + path + ".broken"
                                   : "correct the values in " + path + ", or clear them in Settings";
    return check;
}

// ----- 3. microphone -------------------------------------------------------------

Check DoctorReport::checkMicrophone(const SetupPermissions::MicrophoneFacts& facts) {
    // Linux has no microphone permission: what a recording's microphone
    // track takes is the sound server's default input, whatever it is.
    Check check{"microphone", CheckStatus::ok(), {}, {}};
    // No server and no input are failures, since there is nothing to record from; an input that is
    // not a microphone is only a warning further down.
    if (!facts.serverAnswers) {
        check.status = CheckStatus::fail(localised("no sound server answers", "звуковой сервер не отвечает"));
        check.remediation = localised("start PulseAudio or PipeWire (systemctl --user start pipewire-pulse)",
                                      "запустите PulseAudio или PipeWire (systemctl --user start pipewire-pulse)");
        check.explained = localised("Vesk can't reach the sound server. Start PulseAudio or PipeWire.",
                                    "Vesky не может связаться со звуковым сервером. Запустите PulseAudio или PipeWire.");
        return check;
    }
    if (!facts.defaultInput) {
        check.status = CheckStatus::fail(localised("the sound server answers but has no input source",
                                                   "звуковой сервер отвечает, но источника звука у него нет"));
        check.remediation = localised("connect a microphone and choose it as the input in the sound settings",
                                      "подключите микрофон и выберите его входом в настройках звука");
        check.explained = localised("The sound server has no input to record. Connect a microphone.",
                                    "У звукового сервера нет входа для записи. Подключите микрофон.");
        return check;
    }
    const auto& input = *facts.defaultInput;
    // Shows the readable description with the technical name behind it, as in "USB Mic (usb_in)".
    // When the description is empty or equal to the name, the name stands alone instead of
    // appearing twice.
    const std::string label = input.description.empty() || input.description == input.name
                                  ? input.name
                                  : input.description + " (" + input.name + ")";
    // What counts as a microphone is what the recorder takes for one.
    if (!input.microphone) {
        // The same wording goes into both the status and the explanation, so the two agree on what
        // the input is.
        const std::string what = input.monitor ? localised("the monitor of an output, not a microphone",
                                                           "монитор выхода, а не микрофон")
                                               : localised("not a microphone", "не микрофон");
        check.status = CheckStatus::warn(
            localised("the default input " + label + " is " + what + ": recordings take another microphone, or keep "
                      "the microphone track silent",
                      "вход по умолчанию " + label + " — " + what + ": запись возьмёт другой микрофон или оставит "
                      "дорожку микрофона беззвучной"));
        check.remediation = localised("choose a microphone as the default input in the sound settings "
                                      "(pactl set-default-source <name>)",
                                      "выберите микрофон входом по умолчанию в настройках звука "
                                      "(pactl set-default-source <имя>)");
        check.explained = localised("The default input, " + label + ", is " + what +
                                        ". Choose a microphone as the input in the sound settings.",
                                    "Вход по умолчанию, " + label + ", — " + what +
                                        ". Выберите микрофон входом в настройках звука.");
        return check;
    }
    // The status stays ok; the remediation field only carries the name of the input, which print()
    // shows below the line.
    check.remediation = localised("default input: " + label, "вход по умолчанию: " + label);
    return check;
}

// ----- 4. system audio -----------------------------------------------------------

std::optional<bool> DoctorReport::defaultOutputHasMonitor(const std::optional<platform::PulseDevices>& devices) {
    // No value means the sound server couldn't be read in full, which is different from false:
    // checkSystemAudio() advises starting the server for the one and choosing another output for
    // the other.
    if (!devices || !devices->server || !devices->sinks || !devices->sources) return std::nullopt;
    for (const auto& sink : *devices->sinks) {
        // Only the default output matters, and one that names no monitor is passed over. Naming a
        // monitor isn't enough either: a source of that name must be in the list.
        if (sink.name != devices->server->defaultSinkName || sink.monitorSourceName.empty()) continue;
        for (const auto& source : *devices->sources)
            if (source.name == sink.monitorSourceName) return true;
    }
    // Also the answer when the default output isn't among the sinks at all.
    return false;
}

Check DoctorReport::checkSystemAudio(std::optional<SystemTime> heardAt, SystemTime now,
                                     std::optional<bool> defaultOutputHasMonitor) {
    Check check{"system audio", CheckStatus::ok(), {}, {}};
    // A test time that lies in the future can't be trusted to tell an age, so it is treated like
    // no test at all.
    if (!heardAt || *heardAt > now) {
        // Nothing to grant on Linux: the system track records the default
        // output's monitor, which either is there or is not.
        if (!defaultOutputHasMonitor) {
            check.status = CheckStatus::warn("no sound server answers");
            check.remediation = "start PulseAudio or PipeWire (systemctl --user start pipewire-pulse)";
        } else if (!*defaultOutputHasMonitor) {
            check.status = CheckStatus::warn("the default output has no monitor source");
            check.remediation = "choose an output in the sound settings (pactl list short sinks), then run "
                                "`scribwell setup` to test again";
        } else {
            // The output can be recorded, but whether its sound reaches the
            // system track is known only once a tone was heard.
            check.status = CheckStatus::warn("not tested yet");
            // Even with a monitor present the check stays a warning until a tone has been heard.
            check.remediation = "run `scribwell setup` to play a test tone";
        }
        return check;
    }
    // Whole days, rounded down: 36 hours are 129600 seconds and give "1 day ago", while anything
    // under 24 hours reads "0 days ago".
    const auto days = std::chrono::duration_cast<std::chrono::seconds>(now - *heardAt).count() / 86400;
    const std::string age = days == 1 ? "1 day ago" : std::to_string(days) + " days ago";
    // Set before the test of staleness, so the age of the last test is shown under an ok line as
    // well as under a warning.
    check.remediation = "last successful tone test: " + age + "; run `scribwell setup` to test again";
    auto remembered = SetupPermissions::rememberedSystemAudio(heardAt, now, SetupPermissions::toneMemory);
    // How long a heard tone counts is decided by rememberedSystemAudio() with toneMemory; anything
    // other than a remembered "heard" makes the test stale.
    if (!remembered || remembered->kind != SetupPermissions::SystemAudioResult::Kind::heard)
        check.status = CheckStatus::warn("last successful tone test is stale");
    return check;
}

// ----- 5. recordings folder ---------------------------------------------------------

Check DoctorReport::checkRecordingsRoot(const fs::path& root) {
    Check check{"recordings folder", CheckStatus::ok(), {}, {}};
    const std::string path = root.string();
    std::error_code error;
    // The check has a side effect: a missing folder is created, with the private mode. The error
    // code keeps a failure from throwing, so it can be reported.
    platform::createDirectories(root, platform::privateFolderMode, error);
    // The second test catches a path that exists but is something other than a folder.
    if (error || !fs::is_directory(root)) {
        check.status = CheckStatus::fail("can't create " + path);
        check.remediation = "check permissions on the parent directory";
        check.explained = localised("The recordings folder " + path + " can't be created. Check the permissions " +
                                        "on the folder it is in, or choose another in the config file.",
                                    "Не удаётся создать папку записей " + path + ". Проверьте права на папку, " +
                                        "в которой она лежит, или укажите другую в файле настроек.");
        return check;
    }
    // A folder that was already there passes the creation step without any write into it, so the
    // right to write is asked separately.
    if (!platform::mayWrite(root)) {
        check.status = CheckStatus::fail(path + " is not writable");
        check.remediation = "check permissions on the directory";
        check.explained = localised("Vesk can't write into the recordings folder " + path + ". Check its " +
                                        "permissions, or choose another in the config file.",
                                    "Vesky не может писать в папку записей " + path + ". Проверьте права на неё " +
                                        "или укажите другую в файле настроек.");
    }
    return check;
}

// ----- 6. transcription ----------------------------------------------------------

Check DoctorReport::checkTranscription() {
    Check check{"transcription", CheckStatus::ok(), {}, {}};
    const auto config = Config::load();
    // Transcription switched off ends the check here, before any engine, key or model is looked
    // at.
    if (!Config::flag(K::transcriptionEnabled, config)) {
        check.status = CheckStatus::warn("disabled in config");
        return check;
    }
    const auto engine = Config::transcriptionEngine();
    const auto language = Config::text(K::transcriptionLanguage, config);
    // The online engines return from inside this block, and none of its outcomes is ok: with a key
    // in place the line is still a warning.
    if (engine == "assemblyai" || engine == "openai" || engine == "elevenlabs") {
        // AssemblyAI is the last branch without a test of its own. An engine added to the
        // condition above needs its own branch here, or it would be checked against the AssemblyAI
        // key.
        const auto key = engine == "openai"       ? Config::openAIKey()
                         : engine == "elevenlabs" ? Config::elevenLabsKey()
                                                  : Config::assemblyAIKey();
        // The key's file is named after the engine, so for "openai" the command below writes a
        // file called openai in the keys folder.
        const auto keyFile = (Config::keysDir() / engine).string();
        if (!key) {
            check.status = CheckStatus::warn(engine + " engine selected but no API key — transcripts will fail");
            // The file is created private before the key goes in (an existing empty file may be
            // readable by others, so it goes first), and the key is pasted rather than typed into a
            // command line (and its history).
            check.remediation = "mkdir -p " + Config::keysDir().string() + " && (umask 077; rm -f " + keyFile +
                                "; cat > " + keyFile + ") — paste the key, then press Ctrl-D";
            return check;
        }
        // Expected languages "en" and "ru" are shown as "en+ru". With none set, the remedy advises
        // naming one.
        const auto expected = MeetingLanguages::expected(language);
        if (!expected.empty()) {
            check.status = CheckStatus::warn(engine + " · key ok · expecting " + joined(expected, "+") + " " +
                                             "· audio leaves this machine");
        } else {
            check.status = CheckStatus::warn(engine + " · key ok · no language set (detects from any)");
            check.remediation = "set transcription.language (e.g. \"ru\") — detection over every language it knows "
                                "can pick wrong on a short or noisy meeting";
        }
        return check;
    }
    // Every other engine name is the on-device engine: the one named, or
    // the one "auto" falls back on.
    const auto& locals = Config::localEngines();
    // An engine name found among the local ones is used as it is; any other name gives way to the
    // configured local engine.
    const std::string local =
        std::find(locals.begin(), locals.end(), engine) != locals.end() ? engine : Config::transcriptionLocalEngine();
    if (local == "whisper") return checkWhisperModel(WhisperModelStore().store);
    if (local == "gigaam") {
        // Its runner library first (without it the model is not fetched),
        // then its model, a file moved aside included.
        const auto status = LocalModelStatus::of("gigaam", GigaAMModelStore().store, false);
        if (status.usable()) return check;
        check.status = CheckStatus::warn(status.reportText());
        check.remediation = status.reportRemedy();
        return check;
    }
    const bool v2 = Config::transcriptionModel() == "v2";
    // Tested before looking for the model's files, because a complete v2 copy would still be wrong
    // for another language. With no language set, v2 is let through.
    if (v2 && language && *language != "en") {
        check.status = CheckStatus::warn("parakeet v2 is English-only but language is \"" + *language + "\"");
        check.remediation = "set transcription.model to \"v3\" — v2 won't fail on " + *language +
                            ", it'll return phonetic nonsense";
        return check;
    }
    using brookvoice::AsrModelVersion;
    const auto version = v2 ? AsrModelVersion::v2 : AsrModelVersion::v3;
    const auto folder =
        brookvoice::MLModelConfigurationUtils::defaultModelsDirectory(brookvoice::repo(version).folderName());
    // Stays false when the lookup throws, so a folder that can't be examined is reported like a
    // missing model.
    bool present = false;
    try {
        present = brookvoice::AsrModels::modelsExist(folder, version, brookvoice::ParakeetEncoderPrecision::int8);
    } catch (const std::exception&) {
    }
    if (present) return check;
    // The speech package's models are not published for this model runtime:
    // no download will bring them, only a supplied copy.
    check.status = CheckStatus::warn(std::string("parakeet ") + (v2 ? "v2" : "v3") +
                                     " models are not published for this computer's model runtime");
    check.remediation =
        "put a supplied copy in " + Home::current().abbreviating(UnpublishedModel::folder().string()) +
        ", or choose whisper in Settings: it runs on this computer, and its model downloads by itself";
    return check;
}

// Takes the store as a parameter and, unlike a plain status reading, may carry out the model's
// check itself when that is still due.
Check DoctorReport::checkWhisperModel(const VerifiedModelStore& store) {
    Check check{"transcription", CheckStatus::ok(), {}, {}};
    auto status = LocalModelStatus::of("whisper", store, false);
    // Only these two kinds are checked now. A ready model returns as ok further down without being
    // checked again, and the others are reported from their status.
    if (status.kind == LocalModelStatus::Kind::unchecked || status.kind == LocalModelStatus::Kind::movedBack) {
        // Checked here, once: a model the user put in place (or moved back
        // after it was refused) is loaded by whisper.cpp (in a process of
        // its own) and its digest recorded.
        try {
            // Called for the check it makes, so the result is dropped: returning without an
            // exception means the model was accepted.
            store.installedModel();
            return check;
        } catch (const VerifiedModelStore::CheckUnavailable& e) {
            // The check couldn't be carried out, which says nothing about the model itself. This
            // handler must stay ahead of the general one, or the case would be reported as a
            // failed model.
            check.status = CheckStatus::warn("couldn't check the whisper model: " + std::string(e.what()));
            return check;
        } catch (...) {
            // A refused file is told from the store's note of it: which file
            // it became, and why.
            status = LocalModelStatus::of("whisper", store, false);
            // When the store has no note of a refusal, the reason is taken from the exception in
            // hand. current_exception() gives it only while this handler is running.
            if (!status.aboutARefusedFile()) status = LocalModelStatus::failure("whisper", std::current_exception());
        }
    }
    if (status.kind == LocalModelStatus::Kind::ready) return check;
    check.status = CheckStatus::warn(status.reportText());
    check.remediation = status.reportRemedy();
    return check;
}

// ----- 7. auto-record ---------------------------------------------------------------

Check DoctorReport::checkAutoRecord() {
    Check check{"auto-record", CheckStatus::ok(), {}, {}};
    const auto settings = Config::autoRecord();
    if (!settings.enabled) return check;
    std::vector<std::string> triggers;
    // An empty list of call apps means no restriction, so any app that opens the microphone is a
    // trigger; with three apps listed, the text says "3 known call apps".
    if (settings.micActivity)
        triggers.push_back(settings.callApps.empty() ? "any app opening the mic"
                                                     : std::to_string(settings.callApps.size()) + " known call apps");
    if (settings.calendar) triggers.push_back("calendar events");
    // Switched on without a trigger, auto-record would start nothing, which the user might not
    // notice; hence a warning with the two settings to choose from.
    if (triggers.empty()) {
        check.status = CheckStatus::warn("on, but every trigger is disabled");
        check.remediation = "set auto_record.mic_activity or auto_record.calendar";
        return check;
    }
    // A working setup is reported as a warning too, since recordings then begin without being
    // started by hand.
    check.status = CheckStatus::warn("on — will record automatically from " + joined(triggers, " and "));
    check.remediation = "turn it off in the menu, or set auto_record.enabled=false";
    return check;
}

// ----- 10. phone recordings -----------------------------------------------------------

std::optional<Check> DoctorReport::checkPhoneInbox() {
    const auto inbox = Config::phoneInbox();
    // With the phone inbox off there is no line at all, and its folder is neither created nor
    // touched.
    if (!inbox.enabled) return std::nullopt;
    Check check{"phone recordings", CheckStatus::ok(), {}, {}};
    std::error_code error;
    // Creates the folder when it is missing; for one that already exists this step doesn't show
    // whether it can be read.
    fs::create_directories(inbox.folder, error);
    // Opening a listing is the actual test of reading. It is skipped after a failed creation,
    // because it would overwrite the error that the message below depends on.
    if (!error) fs::directory_iterator listing(inbox.folder, error);
    if (error) {
        const std::string place = Home::current().abbreviating(inbox.folder.string());
        check.status = CheckStatus::warn("can't read " + place);
        // A refused permission gets its own advice; every other error is put down to the folder's
        // place not being available, such as a drive that isn't mounted.
        check.remediation =
            error == std::errc::permission_denied
                ? localised("Vesk isn't allowed to read " + place + ". Check the folder's permissions.",
                            "Vesky не может читать " + place + ". Проверьте права на папку.")
                : localised("The folder " + place + " isn't available. Check that its drive is mounted.",
                            "Папка " + place + " недоступна. Проверьте, что её диск подключён.");
    }
    return check;
}

}  // namespace scribwell
