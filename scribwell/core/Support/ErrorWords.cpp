/*
 * Turns failures into sentences in the interface language. The function of() unpacks a stored
 * exception and passes a network failure's code to forUrlError; other standard exceptions speak
 * through their own text. The address kind travels along unchanged, and affects only the two codes
 * where a mistyped address could be the cause.
 */
#include "scribwell/core/Support/ErrorWords.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell::ErrorWords {

std::string forUrlError(platform::UrlErrorCode code, Address address) {
    const bool typed = address == Address::typed;
    using C = platform::UrlErrorCode;
    switch (code) {
        case C::notConnectedToInternet:
            return localised("There is no connection to the internet.", "Нет подключения к интернету.");
        case C::timedOut:
            return localised("The server took too long to answer.", "Сервер слишком долго не отвечал.");
        case C::cannotFindHost:
            // Only a user who typed the address can correct it, so the advice to check it is kept
            // to this branch.
            if (typed)
                return localised("The server could not be found. Check the connection or the address.",
                                 "Сервер не найден. Проверьте подключение к сети или адрес.");
            // Our own servers' names fail to resolve when the computer is offline.
            return localised("The server could not be found: this computer may be offline. Check the connection.",
                             "Сервер не найден: возможно, компьютер не в сети. Проверьте подключение.");
        case C::cannotConnectToHost:
            if (typed)
                return localised("The server did not answer. It may be down, or the address may be wrong.",
                                 "Сервер не ответил. Возможно, он не работает или адрес неверный.");
            return localised("The server did not answer. It may be down; try again later.",
                             "Сервер не ответил. Возможно, он не работает; попробуйте позже.");
        case C::networkConnectionLost:
            return localised("The connection was lost.", "Соединение прервалось.");
        case C::badServerResponse:
            return localised("The server's answer could not be read.", "Ответ сервера не удалось разобрать.");
        case C::secureConnectionFailed:
            return localised("A secure connection to the server could not be made.",
                             "Не удалось установить защищённое соединение с сервером.");
        case C::cancelled: return localised("It was stopped.", "Остановлено.");
        // Both codes mean that the address itself is unusable, so they share one sentence whoever
        // supplied it.
        case C::badURL:
        case C::unsupportedURL: return localised("The address is not valid.", "Адрес указан неверно.");
        case C::cannotWriteToFile:
            return localised("What was downloaded could not be saved on this computer.",
                             "Скачанное не удалось сохранить на этом компьютере.");
        // Leaves the switch for the general sentence below. There is no default label, so a
        // compiler that checks switches can point out a code added later.
        case C::unknown: break;
    }
    return localised("The network request failed.", "Сетевой запрос не удался.");
}

std::string of(const std::exception_ptr& error, Address address) {
    // std::rethrow_exception must not be given a null pointer, so this test has to come first.
    if (!error) return localised("Unknown error.", "Неизвестная ошибка.");
    try {
        // An exception_ptr does not reveal its type; throwing it again lets the handlers sort it
        // out.
        std::rethrow_exception(error);
    } catch (const platform::NetError& e) {
        // This handler stands before the general one, so a network failure is worded by its code
        // and not by what().
        return forUrlError(e.code(), address);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    // Reached when something other than a standard exception was thrown, such as an int.
    return localised("Unknown error.", "Неизвестная ошибка.");
}

}  // namespace scribwell::ErrorWords
