#include "scribwell/core/Support/ErrorWords.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace {
using platform::NetError;
using platform::UrlErrorCode;
using namespace scribwell;

std::string wordsFor(UrlErrorCode code) {
    return ErrorWords::of(std::make_exception_ptr(
        NetError(code, "the request to https://models.example.org failed: Couldn't resolve host name")));
}

TEST(ErrorWords, NetworkFailuresAreSaidWithoutAddressOrLibraryText) {
    interface_language::Scope english(InterfaceLanguage::english);
    const UrlErrorCode codes[] = {UrlErrorCode::notConnectedToInternet, UrlErrorCode::timedOut,
                                  UrlErrorCode::cannotFindHost,         UrlErrorCode::cannotConnectToHost,
                                  UrlErrorCode::networkConnectionLost,  UrlErrorCode::badServerResponse,
                                  UrlErrorCode::secureConnectionFailed, UrlErrorCode::cancelled,
                                  UrlErrorCode::badURL,                 UrlErrorCode::unknown};
    std::set<std::string> sentences;
    for (auto code : codes) {
        const auto words = wordsFor(code);
        EXPECT_EQ(words.find("://"), std::string::npos) << words;
        EXPECT_EQ(words.find("resolve"), std::string::npos) << words;
        EXPECT_EQ(words.back(), '.') << words;
        sentences.insert(words);
    }
    EXPECT_EQ(sentences.size(), std::size(codes));  // each says its own thing
    EXPECT_EQ(wordsFor(UrlErrorCode::cannotFindHost),
              "The server could not be found. Check the connection or the address.");
    EXPECT_EQ(wordsFor(UrlErrorCode::unsupportedURL), wordsFor(UrlErrorCode::badURL));

    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(wordsFor(UrlErrorCode::notConnectedToInternet), "Нет подключения к интернету.");
}

TEST(ErrorWords, OtherFailuresKeepTheirOwnText) {
    interface_language::Scope english(InterfaceLanguage::english);
    EXPECT_EQ(ErrorWords::of(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
    EXPECT_EQ(ErrorWords::of(std::make_exception_ptr(42)), "Unknown error.");
    EXPECT_EQ(ErrorWords::of(nullptr), "Unknown error.");
}

}  // namespace
