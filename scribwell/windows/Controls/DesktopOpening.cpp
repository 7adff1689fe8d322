/*
 * Turns a failure to open something into a sentence for the user, in English or Russian: a head
 * that names the place, then the reason. `telling` wraps this in a callback, so the text is put
 * together only when a failure arrives.
 */
#include "scribwell/windows/Controls/DesktopOpening.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell::DesktopOpening {

std::string failed(const std::string& place, What what, const platform::DesktopOpener::Failure& failure) {
    using Kind = platform::DesktopOpener::Failure::Kind;
    const bool web = what == What::address;
    // Only a folder is "shown"; a file and an address are both "opened". The head ends in a colon
    // and a space, so each reason below carries on the same sentence.
    const std::string head = what == What::folder
                                 ? localised("Couldn't show " + place + ": ", "Не удалось показать " + place + ": ")
                                 : localised("Couldn't open " + place + ": ", "Не удалось открыть " + place + ": ");
    // With no opener the reason is the same for a file and a folder, so only `web` matters.
    // Another kind of failure goes on to the switch, which words it by what was to be opened.
    if (failure.kind == Kind::noOpener)
        return head + (web ? localised("nothing on this computer opens web addresses — xdg-open (package xdg-utils) "
                                       "is not installed.",
                                       "на этом компьютере нечем открывать веб-адреса — не установлен xdg-open "
                                       "(пакет xdg-utils).")
                           : localised("nothing on this computer opens files and folders — xdg-open (package "
                                       "xdg-utils) is not installed.",
                                       "на этом компьютере нечем открывать файлы и папки — не установлен xdg-open "
                                       "(пакет xdg-utils)."));
    switch (what) {
    case What::folder:
        return head + localised("no file manager is set up to open it (xdg-open found none).",
                                "не настроен файловый менеджер, который бы её открыл (xdg-open его не нашёл).");
    case What::file:
        return head + localised("no application is set up to open it (xdg-open found none).",
                                "не настроено приложение, которое бы его открыло (xdg-open его не нашёл).");
    case What::address:
        return head + localised("no browser is set up to open it (xdg-open found none).",
                                "не настроен браузер, который бы его открыл (xdg-open его не нашёл).");
    }
    // Reached only with a value outside the three named ones.
    return head;
}

platform::DesktopOpener::Failed telling(const std::string& place, What what, std::function<void(const std::string&)> tell) {
    // The place is captured as a copy, so the callback doesn't depend on the caller's string. An
    // empty `tell` drops the message.
    return [place, what, tell = std::move(tell)](const platform::DesktopOpener::Failure& failure) {
        if (tell) tell(failed(place, what, failure));
    };
}

}  // namespace scribwell::DesktopOpening
