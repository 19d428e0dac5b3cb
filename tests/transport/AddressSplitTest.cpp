#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/AddressSplit.h"

namespace {

struct TSplitCase {
    std::string address;
    std::string scheme;
    std::string host;
    uint16_t port;
    std::string target;
    std::string curlUrl;
};

TEST(AddressSplit, SplitsHttpAndHttpsAddresses) {
    const std::vector<TSplitCase> cases = {
        {"http://example.com", "http", "example.com", 80, "/", "http://example.com:80/"},
        {"https://example.com", "https", "example.com", 443, "/", "https://example.com:443/"},
        {"http://127.0.0.1:50002/soap/IWebSrviTrg", "http", "127.0.0.1", 50002, "/soap/IWebSrviTrg",
         "http://127.0.0.1:50002/soap/IWebSrviTrg"},
        {"HTTPS://Example.COM:8443/A?b=C", "https", "Example.COM", 8443, "/A?b=C",
         "https://Example.COM:8443/A?b=C"},
        {"http://h?wsdl", "http", "h", 80, "/?wsdl", "http://h:80/?wsdl"},
        {"http://h/p?q=1&r=%41#frag", "http", "h", 80, "/p?q=1&r=%41", "http://h:80/p?q=1&r=%41"},
        {"http://h/a/../b/./c", "http", "h", 80, "/a/../b/./c", "http://h:80/a/../b/./c"},
        {"http://user:secret@h:81/p", "http", "h", 81, "/p", "http://h:81/p"},
        {"http://a@b@h/p", "http", "h", 80, "/p", "http://h:80/p"},
        {"http://h:/p", "http", "h", 80, "/p", "http://h:80/p"},
        {"http://[::1]:8080/p", "http", "[::1]", 8080, "/p", "http://[::1]:8080/p"},
        {"https://[2001:db8::7]", "https", "[2001:db8::7]", 443, "/", "https://[2001:db8::7]:443/"},
        {"http://h:65535", "http", "h", 65535, "/", "http://h:65535/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto parts = SplitAddress(c.address);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->Scheme, c.scheme);
        EXPECT_EQ(parts->Host, c.host);
        EXPECT_EQ(parts->Port, c.port);
        EXPECT_EQ(parts->Target, c.target);
        EXPECT_EQ(CurlUrlOf(*parts), c.curlUrl);
    }
}

TEST(AddressSplit, RefusesWhatIsNoHttpOrHttpsUrl) {
    const std::vector<std::string> addresses = {
        "ftp://example.com/file",
        "file:///etc/passwd",
        "mailto:someone@example.com",
        "example.com/soap",
        "http//example.com",
        "http:example.com",
        "http://",
        "http:///p",
        "http://:80/p",
        "http://user@/p",
        "http://h:0/",
        "http://h:65536/",
        "http://h:8o/",
        "http://h:123456/",
        "http://[::1/p",
        "http://[]/p",
        "http://[::1]x/p",
        "http://h/a b",
        "http://h /",
        "http:// h/",
        "http\t://h/",
        "http://h/\r\nX: y",
        "http://h\t/",
        "http://ex<ample.com/",
        "gopher://h/",
        "://h/",
        "",
        " \t ",
        "\rhttp://h/",
        "http://h/\n",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(SplitAddress(address).has_value());
    }
}

// A blank typed before or after the address, which the settings file then keeps, does not count.
TEST(AddressSplit, IgnoresBlanksAndTabsAroundTheAddress) {
    const struct {
        std::string address;
        std::string curlUrl;
    } cases[] = {
        {" http://h/", "http://h:80/"},
        {"http://h:81/p ", "http://h:81/p"},
        {"\thttp://h/p?q=1\t", "http://h:80/p?q=1"},
        {" \t \thttps://[::1]:8443/a \t", "https://[::1]:8443/a"},
        {"http://h/p#frag  ", "http://h:80/p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto parts = SplitAddress(c.address);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(CurlUrlOf(*parts), c.curlUrl);
    }
}

}  // namespace
