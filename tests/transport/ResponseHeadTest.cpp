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
    bool basic;
    bool digest;
    std::string realm;
};

void ExpectChallenges() {
    const std::vector<TChallengeCase> cases = {
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"trigger\""},
         true,
         false,
         "trigger"},
        {{"HTTP/1.1 401 Unauthorized",
          "WWW-Authenticate: Digest realm=\"a \\\"b\\\", c\", nonce=\"n\", qop=\"auth\""},
         false,
         true,
         "a \"b\", c"},
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Negotiate",
          "WWW-Authenticate: basic Realm=plain"},
         true,
         false,
         "plain"},
        {{"HTTP/1.1 401 Unauthorized", "WWW-AUTHENTICATE: BASIC REALM=CAPITALS, DIGEST"},
         true,
         true,
         "CAPITALS"},
        {{"HTTP/1.1 401 Unauthorized",
          "WWW-Authenticate: Digest nonce=\"n\", realm=\"d\", Basic realm=\"b\""},
         true,
         true,
         "d"},
        {{"HTTP/1.1 407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\""},
         true,
         false,
         "p"},
        // A challenge header that does not belong to the status means nothing.
        {{"HTTP/1.1 200 OK", "WWW-Authenticate: Basic realm=\"x\""}, false, false, ""},
        {{"HTTP/1.1 401 Unauthorized", "Proxy-Authenticate: Basic realm=\"x\""}, false, false, ""},
        {{"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: NTLM"}, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.back());
        const TResponseHead head = Parse(c.lines);
        EXPECT_EQ(head.Challenge().Basic, c.basic);
        EXPECT_EQ(head.Challenge().Digest, c.digest);
        EXPECT_EQ(head.Challenge().Realm, c.realm);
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
