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
    EXPECT_EQ(url::redacted("https://api.telegram.test/botSECRET/send"), "https://api.telegram.test");
}
