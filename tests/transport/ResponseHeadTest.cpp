#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TurkishLocale.h"
#include "transport/ResponseHead.h"

namespace {

TResponseHead Parse(const std::vector<std::string>& lines) {
    TResponseHead head;
    for (const auto& line : lines) head.Feed(line + "\r\n");
    return head;
}

struct TStatusCase {
    std::string line;
    int status;
    std::string reason;
};

TEST(ResponseHead, ReadsStatusAndReasonPhrase) {
    const std::vector<TStatusCase> cases = {
        {"HTTP/1.1 200 OK", 200, "OK"},
        {"HTTP/1.1 404 Not Found", 404, "Not Found"},
        {"HTTP/1.0 503 Service  Unavailable ", 503, "Service  Unavailable "},
        {"HTTP/1.1 404 ", 404, ""},
        {"HTTP/1.1 404", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const TResponseHead head = Parse({c.line});
        EXPECT_EQ(head.Status(), c.status);
        EXPECT_EQ(head.Reason(), c.reason);
    }
}

TEST(ResponseHead, KeepsTheFirstContentTypeOfTheLastHead) {
    const TResponseHead head =
        Parse({"HTTP/1.1 100 Continue", "Content-Type: text/plain", "", "HTTP/1.1 200 OK",
               "content-type:   text/xml; charset=\"utf-8\"  ", "Content-Type: text/html",
               "Content-Length: 12", ""});
    EXPECT_EQ(head.Status(), 200);
    EXPECT_FALSE(head.Interim());
    EXPECT_EQ(head.ContentType(), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(head.ContentLength(), 12u);
}

TEST(ResponseHead, KeepsAnOverlongContentTypeAsEmpty) {
    const std::string longest =
        "text/xml; x=" + std::string(TResponseHead::kMaxContentType - 12, 'a');
    EXPECT_EQ(Parse({"HTTP/1.1 200 OK", "Content-Type: " + longest}).ContentType(), longest);
    EXPECT_EQ(Parse({"HTTP/1.1 200 OK", "Content-Type: " + longest + "a"}).ContentType(), "");
}

TEST(ResponseHead, IgnoresTrailerFieldsAfterTheHead) {
    const TResponseHead head =
        Parse({"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "", "Content-Type: text/html"});
    EXPECT_EQ(head.ContentType(), "");
}

struct TChallengeCase {
    std::vector<std::string> lines;
    TAuthChallenge expected;
};

void ExpectChallenges() {
    const std::vector<TChallengeCase> cases = {
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"trigger\""},
         {.Basic = true, .Realm = "trigger"}},
        {{"HTTP/1.1 401 Unauthorized",
          "WWW-Authenticate: Digest realm=\"a \\\"b\\\", c\", nonce=\"n\", qop=\"auth\""},
         {.Digest = true, .Realm = "a \"b\", c"}},
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Negotiate",
          "WWW-Authenticate: basic Realm=plain"},
         {.Basic = true, .Negotiate = true, .Realm = "plain"}},
        {{"HTTP/1.1 401 Unauthorized", "WWW-AUTHENTICATE: BASIC REALM=CAPITALS, DIGEST"},
         {.Basic = true, .Digest = true, .Realm = "CAPITALS"}},
        {{"HTTP/1.1 401 Unauthorized",
          "WWW-Authenticate: Digest nonce=\"n\", realm=\"d\", Basic realm=\"b\""},
         {.Basic = true, .Digest = true, .Realm = "d"}},
        {{"HTTP/1.1 407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\""},
         {.Basic = true, .Realm = "p"}},
        // NTLM and Negotiate: offered bare; with a token they carry a step of a handshake.
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Negotiate", "WWW-Authenticate: NTLM"},
         {.NTLM = true, .Negotiate = true}},
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: ntlm, NEGOTIATE"},
         {.NTLM = true, .Negotiate = true}},
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: NTLM TlRMTVNTUAACAAAADAAMADgAAAA="},
         {.NTLM = true, .NTLMToken = true}},
        {{"HTTP/1.1 407 Proxy Authentication Required",
          "Proxy-Authenticate: Negotiate YII=", "Proxy-Authenticate: Basic realm=\"gate\""},
         {.Basic = true, .Negotiate = true, .NegotiateToken = true, .Realm = "gate"}},
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"NTLM\", NTLM"},
         {.Basic = true, .NTLM = true, .Realm = "NTLM"}},
        // A scheme whose name only begins like a known one is another scheme.
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: NTLMv3, Negotiate2 abc"}, {}},
        // A challenge header that does not belong to the status means nothing.
        {{"HTTP/1.1 200 OK", "WWW-Authenticate: Basic realm=\"x\""}, {}},
        {{"HTTP/1.1 200 OK", "WWW-Authenticate: Negotiate oYG3MIG0oAMKAQA="}, {}},
        {{"HTTP/1.1 401 Unauthorized", "Proxy-Authenticate: Basic realm=\"x\""}, {}},
        {{"HTTP/1.1 401 Unauthorized", "Proxy-Authenticate: NTLM TlRM"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.back());
        const TResponseHead head = Parse(c.lines);
        const TAuthChallenge& got = head.Challenge();
        EXPECT_EQ(got.Basic, c.expected.Basic);
        EXPECT_EQ(got.Digest, c.expected.Digest);
        EXPECT_EQ(got.NTLM, c.expected.NTLM);
        EXPECT_EQ(got.Negotiate, c.expected.Negotiate);
        EXPECT_EQ(got.NTLMToken, c.expected.NTLMToken);
        EXPECT_EQ(got.NegotiateToken, c.expected.NegotiateToken);
        EXPECT_EQ(got.Realm, c.expected.Realm);
    }
}

TEST(ResponseHead, ReadsAuthenticationChallenges) {
    ExpectChallenges();
}

// Field names and schemes are matched in ASCII's letter case whatever the locale.
TEST(ResponseHead, ReadsChallengesUnderTurkishCharacterClasses) {
    const TTurkishCharacters turkish;
    if (!turkish.Active()) GTEST_SKIP() << "no Turkish locale, and localedef cannot make one";
    ExpectChallenges();
}

}  // namespace
