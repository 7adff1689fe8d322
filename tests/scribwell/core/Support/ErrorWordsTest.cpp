/*
 * Checks the sentences shown to the user for a caught exception. Network errors are reworded by
 * their code in the interface language, and their own message is dropped; other standard
 * exceptions keep their text. The language scope set in a test decides which translation is
 * compared.
 */
#include "scribwell/core/Support/ErrorWords.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace {
using platform::NetError;
using platform::UrlErrorCode;
using namespace scribwell;

// The message holds a URL and a library phrase on purpose: if ErrorWords passed any of it on, the
// searches for "://" and "resolve" below would find it.
std::string wordsFor(UrlErrorCode code, ErrorWords::Address address = ErrorWords::Address::ours) {
    return ErrorWords::of(std::make_exception_ptr(NetError(
                              code, "the request to https://models.example.org failed: Couldn't resolve host name")),
                          address);
}

TEST(ErrorWords, NetworkFailuresAreSaidWithoutAddressOrLibraryText) {
    interface_language::Scope english(InterfaceLanguage::english);
    // unsupportedURL is left out because it shares its sentence with badURL, which would make the
    // count of distinct sentences fall short.
    const UrlErrorCode codes[] = {UrlErrorCode::notConnectedToInternet, UrlErrorCode::timedOut,
                                  UrlErrorCode::cannotFindHost,         UrlErrorCode::cannotConnectToHost,
                                  UrlErrorCode::networkConnectionLost,  UrlErrorCode::badServerResponse,
                                  UrlErrorCode::secureConnectionFailed, UrlErrorCode::cancelled,
                                  UrlErrorCode::badURL,                 UrlErrorCode::unknown};
    // A set drops duplicates, so its size equals the number of codes only if no two sentences are
    // the same.
    std::set<std::string> sentences;
    for (auto code : codes) {
        const auto words = wordsFor(code);
        EXPECT_EQ(words.find("://"), std::string::npos) << words;
        EXPECT_EQ(words.find("resolve"), std::string::npos) << words;
        EXPECT_EQ(words.back(), '.') << words;
        sentences.insert(words);
    }
    EXPECT_EQ(sentences.size(), std::size(codes));  // each says its own thing
    // The address is for the user to check only when the user typed it.
    EXPECT_EQ(wordsFor(UrlErrorCode::cannotFindHost),
              "The server could not be found: this computer may be offline. Check the connection.");
    // For an address the user typed, the same code drops the guess about being offline and
    // mentions the address as well.
    EXPECT_EQ(wordsFor(UrlErrorCode::cannotFindHost, ErrorWords::Address::typed),
              "The server could not be found. Check the connection or the address.");
    // With the default, ours, the word "address" must not appear; badURL is the one code exempt
    // from this.
    for (auto code : codes)
        if (code != UrlErrorCode::badURL) {
            EXPECT_EQ(wordsFor(code).find("address"), std::string::npos) << wordsFor(code);
        }
    EXPECT_NE(wordsFor(UrlErrorCode::cannotConnectToHost, ErrorWords::Address::typed).find("address"),
              std::string::npos);
    EXPECT_EQ(wordsFor(UrlErrorCode::unsupportedURL), wordsFor(UrlErrorCode::badURL));

    // Takes over from the English scope, which is still alive, until the test ends.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(wordsFor(UrlErrorCode::notConnectedToInternet), "Нет подключения к интернету.");
}

TEST(ErrorWords, OtherFailuresKeepTheirOwnText) {
    interface_language::Scope english(InterfaceLanguage::english);
    EXPECT_EQ(ErrorWords::of(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
    // Something thrown that is no std::exception has no text to show.
    EXPECT_EQ(ErrorWords::of(std::make_exception_ptr(42)), "Unknown error.");
    // A null exception_ptr must be caught before any rethrow, since rethrowing it is undefined.
    EXPECT_EQ(ErrorWords::of(nullptr), "Unknown error.");
}

}  // namespace
