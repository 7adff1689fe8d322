#include "platform/net/Url.h"

#include <gtest/gtest.h>

#include "tests/support/OwnAddresses.h"

namespace url = platform::url;

TEST(Url, OriginsResolutionAndEncoding) {
    EXPECT_EQ(url::origin("HTTPS://Example.COM/a/b?c"), "https://example.com");
    EXPECT_EQ(url::origin("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
    EXPECT_EQ(url::origin("nonsense"), std::nullopt);
    EXPECT_EQ(url::resolve("https://h.test/api/tree?x=1", "/api/tree?cursor=2"), "https://h.test/api/tree?cursor=2");
    EXPECT_EQ(url::resolve("https://h.test/a/b", "https://other.test/c"), "https://other.test/c");
    EXPECT_EQ(url::encodePathSegment("../a b/c%"), "..%2Fa%20b%2Fc%25");
    EXPECT_EQ(url::encodePathSegment("abc-1.2_~"), "abc-1.2_~");
    EXPECT_EQ(url::redacted("https://api.telegram.test/botSECRET/send"), "https://api.telegram.test");
}

// Origins and hosts are read without the HTTP library, and nothing a lenient
// reading could take for another host gets through.
TEST(Url, OriginsAndHostsOfTrickyAddresses) {
    struct Case {
        const char* text;
        std::optional<std::string> origin, host;
    };
    const Case cases[] = {
        {"http://user:pw@Example.test:8080/a", "http://example.test:8080", "example.test"},
        {"http://localhost@evil.test/", "http://evil.test", "evil.test"},
        {"http://evil.test#@localhost/", "http://evil.test", "evil.test"},
        {"http://evil.test?@localhost/", "http://evil.test", "evil.test"},
        {"https://h.test:443/x", "https://h.test", "h.test"},
        {"http://h.test:80", "http://h.test", "h.test"},
        {"http://h.test:0080/", "http://h.test", "h.test"},
        {"http://[::1]:11434/api", "http://[::1]:11434", "[::1]"},
        {"http://[::1]", "http://[::1]", "[::1]"},
        {"http://h.test\\@localhost/", std::nullopt, std::nullopt},
        {"http://h test/", std::nullopt, std::nullopt},
        {"http://h.test/a b", std::nullopt, std::nullopt},
        {"http://h.test:99999/", std::nullopt, std::nullopt},
        {"http://h.test:8o/", std::nullopt, std::nullopt},
        {"http://[::1/", std::nullopt, std::nullopt},
        {"http://[not-v6]/", std::nullopt, std::nullopt},
        {"http:///v1", std::nullopt, std::nullopt},
        {"://h.test", std::nullopt, std::nullopt},
        {"1http://h.test", std::nullopt, std::nullopt},
        {"h.test:8080", std::nullopt, std::nullopt},
        {"file://localhost/srv", "file://localhost", "localhost"},
        {"file://server/srv", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url::origin(c.text), c.origin) << c.text;
        EXPECT_EQ(url::host(c.text), c.host) << c.text;
    }
}

// One rule for this computer, whoever asks: every spelling of a loopback
// address the URL parser reads, "localhost", and this computer's own
// addresses; nothing else, and a name only by what the resolver says.
TEST(Url, ThisComputerIsEveryAddressOfItsOwnAndNothingElse) {
    const auto none = platform::ThisComputer::Lookup::none;
    for (const char* host : {"localhost", "LOCALHOST", "localhost.", "127.0.0.1", "127.0.0.5", "127.255.255.254",
                             "127.0.0.1.", "127.1", "0x7f.0.0.1", "0177.0.0.1", "2130706433", "[::1]", "::1",
                             "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]", "[::ffff:7f00:2]"})
        EXPECT_TRUE(url::isThisComputer(host, none)) << host;
    // Documentation addresses, which no interface here has.
    for (const char* host : {"", "128.0.0.1", "126.255.255.255", "203.0.113.7", "0.0.0.0", "127.0.0.1.evil.test",
                             "localhost.evil.test", "evil-localhost", "[::2]", "[::ffff:198.51.100.1]", "[2001:db8::1]",
                             "example.test"})
        EXPECT_FALSE(url::isThisComputer(host, none)) << host;
    EXPECT_TRUE(url::isThisComputer(*url::host("http://[::1]:80/"), none));
    // A name of the reserved domain is never looked up.
    EXPECT_FALSE(url::isThisComputer("mirror.invalid", platform::ThisComputer::Lookup::resolver));

    // This computer's addresses, and its name when it resolves here: the
    // name only once the resolver is asked, and then with the addresses to
    // reach it at.
    for (const auto& own : testsupport::ownAddresses()) {
        const bool isName = own.host != own.bindTo && own.host.front() != '[';
        const auto judged = platform::ThisComputer::judge(own.host, platform::ThisComputer::Lookup::resolver);
        EXPECT_TRUE(judged.thisComputer) << own.what;
        EXPECT_EQ(!judged.addresses.empty(), isName) << own.what;
        EXPECT_EQ(url::isThisComputer(own.host, none), !isName) << own.what;
        if (own.host.find('.') != std::string::npos && !isName) {
            EXPECT_TRUE(url::isThisComputer("[::ffff:" + own.host + "]", none)) << own.what;
        }
    }

    // Where a key or a meeting may go: https anywhere, plain http here only.
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.example.test/v1", true}, {"http://127.0.0.1:11434/api", true}, {"http://localhost./x", true},
        {"http://[::1]:8080/", true},          {"http://127.1:8080/", true},        {"http://203.0.113.7/v1", false},
        {"http://mirror.invalid/api", false},  {"ftp://127.0.0.1/", false},         {"file://localhost/srv", false},
        {"nonsense", false},                   {"http://localhost@203.0.113.7/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url::mayCarrySecrets(c.url), c.allowed) << c.url;
}
