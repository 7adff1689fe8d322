#include "scribwell/core/Support/ErrorWords.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell::ErrorWords {

std::string forUrlError(platform::UrlErrorCode code) {
    using C = platform::UrlErrorCode;
    switch (code) {
        case C::notConnectedToInternet:
            return localised("There is no connection to the internet.", "Нет подключения к интернету.");
        case C::timedOut:
            return localised("The server took too long to answer.", "Сервер слишком долго не отвечал.");
        case C::cannotFindHost:
            return localised("The server could not be found. Check the connection or the address.",
                             "Сервер не найден. Проверьте подключение к сети или адрес.");
        case C::cannotConnectToHost:
            return localised("The server did not answer. It may be down, or the address may be wrong.",
                             "Сервер не ответил. Возможно, он не работает или адрес неверный.");
        case C::networkConnectionLost:
            return localised("The connection was lost.", "Соединение прервалось.");
        case C::badServerResponse:
            return localised("The server's answer could not be read.", "Ответ сервера не удалось разобрать.");
        case C::secureConnectionFailed:
            return localised("A secure connection to the server could not be made.",
                             "Не удалось установить защищённое соединение с сервером.");
        case C::cancelled: return localised("It was stopped.", "Остановлено.");
        case C::badURL:
        case C::unsupportedURL: return localised("The address is not valid.", "Адрес указан неверно.");
        case C::cannotWriteToFile:
            return localised("What was downloaded could not be saved on this computer.",
                             "Скачанное не удалось сохранить на этом компьютере.");
        case C::unknown: break;
    }
    return localised("The network request failed.", "Сетевой запрос не удался.");
}

std::string of(const std::exception_ptr& error) {
    if (!error) return localised("Unknown error.", "Неизвестная ошибка.");
    try {
        std::rethrow_exception(error);
    } catch (const platform::NetError& e) {
        return forUrlError(e.code());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return localised("Unknown error.", "Неизвестная ошибка.");
}

}  // namespace scribwell::ErrorWords
