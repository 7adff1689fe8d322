#include "platform/net/Url.h"

#include <gtest/gtest.h>

namespace url = platform::url;

TEST(Url, OriginsResolutionAndEncoding) {
    EXPECT_EQ(url::origin("HTTPS://Example.COM/a/b?c"), "https://example.com");
    EXPECT_EQ(url::origin("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
    EXPECT_EQ(url::origin("nonsense"), std::nullopt);
    EXPECT_EQ(url::resolve("https://h.test/api/tree?x=1", "/api/tree?cursor=2"), "https://h.test/api/tree?cursor=2");
    EXPECT_EQ(url::resolve("https://h.test/a/b", "https://other.test/c"), "https://other.test/c");
    EXPECT_EQ(url::encodePathSegment("../a b/c%"), "..%2Fa%20b%2Fc%25");
    EXPECT_EQ(url::encodePathSegment("abc-1.2_~"), "abc-1.2_~");
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "::1", "[::1]"}) EXPECT_TRUE(url::isThisComputer(host)) << host;
    for (const char* host : {"127.0.0.5", "127.0.0.1.evil.test", "localhost.evil.test", "", "[::2]", "0.0.0.0"})
        EXPECT_FALSE(url::isThisComputer(host)) << host;
    EXPECT_TRUE(url::isThisComputer(*url::host("http://[::1]:80/")));
    // Loopback in every spelling the URL parser reads (no proxy ever sees it).
    for (const char* host : {"localhost", "LOCALHOST", "localhost.", "127.0.0.1", "127.0.0.5", "127.255.255.254",
                             "127.0.0.1.", "127.1", "0x7f.0.0.1", "0177.0.0.1", "2130706433", "[::1]", "::1", "[0:0:0:0:0:0:0:1]",
                             "[::ffff:127.0.0.1]", "[::ffff:7f00:2]"})
        EXPECT_TRUE(url::isLoopback(host)) << host;
    for (const char* host : {"", "128.0.0.1", "126.255.255.255", "10.0.0.1", "0.0.0.0", "127.0.0.1.evil.test",
                             "localhost.evil.test", "evil-localhost", "[::2]", "[::ffff:10.0.0.1]", "[fe80::1]",
                             "example.test"})
        EXPECT_FALSE(url::isLoopback(host)) << host;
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
