// libcurl's error texts as the send's failure shows them: a password in an address they quote
// masked, whether the address parses or not, and every other byte kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/CurlFailure.h"

namespace {

struct TCurlTextCase {
    const char* Name;
    std::string Text;
    std::string Shown = {};  // empty: shown as it stands
};

TEST(CurlFailure, APasswordInAQuotedAddressIsMasked) {
    const std::vector<TCurlTextCase> cases = {
        {.Name = "an address libcurl could not parse",
         .Text = "Unsupported proxy syntax in 'http://pu:BADPW@[::1'",
         .Shown = "Unsupported proxy syntax in 'http://pu:****@[::1'"},
        {.Name = "followed by the reason",
         .Text = "Unsupported proxy syntax in 'socks5://pu:BADPW@[::1': Bad IPv6 address",
         .Shown = "Unsupported proxy syntax in 'socks5://pu:****@[::1': Bad IPv6 address"},
        {.Name = "'@' in the password: up to the last '@' before the host",
         .Text = "Unsupported proxy syntax in 'http://pu:a@b@[::1'",
         .Shown = "Unsupported proxy syntax in 'http://pu:****@[::1'"},
        {.Name = "'/' in the password",
         .Text = "Unsupported proxy syntax in 'http://pu:a/b@[::1'",
         .Shown = "Unsupported proxy syntax in 'http://pu:****@[::1'"},
        {.Name = "a quote in the password",
         .Text = "Unsupported proxy syntax in 'http://pu:it's@[::1'",
         .Shown = "Unsupported proxy syntax in 'http://pu:****@[::1'"},
        {.Name = "an address that parses, unquoted",
         .Text = "Could not use http://pu:BADPW@proxy.example:3128 for this",
         .Shown = "Could not use http://pu:****@proxy.example:3128 for this"},
        {.Name = "two addresses",
         .Text = "Neither 'http://a:x1@h1:1' nor 'https://b:y2@h2:2' was taken",
         .Shown = "Neither 'http://a:****@h1:1' nor 'https://b:****@h2:2' was taken"},
        {.Name = "a user without a password",
         .Text = "Unsupported proxy syntax in 'http://pu@[::1'"},
        {.Name = "no address at all",
         .Text = "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
        {.Name = "a colon and an '@' outside any address", .Text = "Error: see user@host"},
        {.Name = "empty", .Text = ""},
    };
    for (const TCurlTextCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CurlTextWithoutPasswords(c.Text), c.Shown.empty() ? c.Text : c.Shown);
    }
}

}  // namespace
