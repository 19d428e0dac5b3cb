// How a send's details become text: the body excerpt made safe to show, secrets kept out, and
// the whole record as the error box shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/SendDetails.h"

namespace {

using namespace std::string_literals;

struct TTextCase {
    std::string name;
    std::string input;
    std::string expected;
};

void ExpectEach(const std::vector<TTextCase>& cases, std::string (*convert)(std::string_view)) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.input), c.expected);
    }
}

TEST(SendDetails, BodyExcerptTextEscapesWhatCannotBeShown) {
    const std::vector<TTextCase> cases = {
        {"empty", "", ""},
        {"plain", "<html>Not here</html>", "<html>Not here</html>"},
        {"tab CR LF kept", "a\tb\r\nc", "a\tb\r\nc"},
        {"other controls escaped", "\x01\x1B[0m\x1F", "\\x01\\x1B[0m\\x1F"},
        {"NUL escaped", "a\0b"s, "a\\x00b"},
        {"DEL escaped", "a\x7F", "a\\x7F"},
        {"valid multibyte kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"stray continuation", "a\x80z", "a\\x80z"},
        {"over-long two bytes", "\xC0\xAF", "\\xC0\\xAF"},
        {"over-long three bytes", "\xE0\x80\x80", "\\xE0\\x80\\x80"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"lead bytes that never start a character", "\xF5\xFF\xFE", "\\xF5\\xFF\\xFE"},
        {"sequence broken off",
         "\xF0\x9F\x98"
         "A",
         "\\xF0\\x9F\\x98A"},
        {"two sequences broken off", "\xE2\x82\xE2\x82x", "\\xE2\\x82\\xE2\\x82x"},
        {"cut at the end: left out", "ab\xF0\x9F\x98", "ab"},
        {"lead alone at the end: left out", "ab\xC3", "ab"},
        {"invalid second byte at the end is no cut", "ab\xE0\x80", "ab\\xE0\\x80"},
        {"stray byte at the end is no cut", "ab\x80", "ab\\x80"},
        {"C1 control escaped",
         "a\xC2\x9B"
         "2J",
         "a\\xC2\\x9B2J"},
        {"lone CR escaped", "50%\r99%\r\n", "50%\\x0D99%\r\n"},
    };
    ExpectEach(cases, BodyExcerptText);
}

// Every text quorvane-send prints passes here; a terminal must find nothing in it to act on.
TEST(SendDetails, ShowableTextLeavesNothingForATerminal) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
        TLineBreaks lineBreaks = TLineBreaks::Keep;
    } cases[] = {
        {.name = "plain, backslash as it is", .input = "C:\\temp", .expected = "C:\\temp"},
        {.name = "escape sequences",
         .input = "\x1B]0;title\x07\x1B[2J",
         .expected = "\\x1B]0;title\\x07\\x1B[2J"},
        {.name = "C1 range, and the first character past it",
         .input = "\xC2\x80\xC2\x9F\xC2\xA0",
         .expected = "\\xC2\\x80\\xC2\\x9F\xC2\xA0"},
        {.name = "CR LF and LF kept, a lone CR escaped",
         .input = "a\r\nb\nc\rd\r",
         .expected = "a\r\nb\nc\\x0Dd\\x0D"},
        {.name = "line breaks escaped for one line",
         .input = "a\r\nb\nc\td",
         .expected = "a\\x0D\\x0Ab\\x0Ac\td",
         .lineBreaks = TLineBreaks::Escape},
        {.name = "a character cut at the end is shown, not left out",
         .input = "ab\xE2\x82",
         .expected = "ab\\xE2\\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShowableText(c.input, c.lineBreaks), c.expected);
    }
}

TEST(SendDetails, AddressWithoutPasswordMasksOnlyThePassword) {
    const std::vector<TTextCase> cases = {
        {"no user", "http://host/soap", "http://host/soap"},
        {"password", "http://user:secret@host:8080/soap", "http://user:****@host:8080/soap"},
        {"user alone", "https://user@host/", "https://user@host/"},
        {"empty password", "http://user:@host/", "http://user:@host/"},
        {"no user name", "http://:pw@host/", "http://:****@host/"},
        {"@ in the password", "http://u:p@ss@host/", "http://u:****@host/"},
        {"colon in the password", "http://u:a:b@host/", "http://u:****@host/"},
        {"IPv6 host", "HTTP://U:P@[::1]:80/x", "HTTP://U:****@[::1]:80/x"},
        {"@ in the query", "http://host/path?x=a:b@c", "http://host/path?x=a:b@c"},
        {"@ in the fragment", "http://host/p#u:p@x", "http://host/p#u:p@x"},
        {"query right after the host", "http://u:p@host?q=1", "http://u:****@host?q=1"},
        {"no address", "not an address", "not an address"},
        {"port and @ in the query", "http://host:80/p?to=a@b", "http://host:80/p?to=a@b"},
        // Addresses that do not parse: whatever stands where a password would is masked.
        {"slash in the password", "http://u:pa/ss@host/", "http://u:****@host/"},
        {"? in the password", "http://u:pa?ss@host:81/", "http://u:****@host:81/"},
        {"# in the password", "http://u:pa#ss@host/", "http://u:****@host/"},
        {"another scheme", "ftp://u:secret@h/", "ftp://u:****@h/"},
        {"nothing after the @", "http://u:secret@", "http://u:****@"},
        {"no scheme", "u:secret@host/soap", "u:****@host/soap"},
        {"one slash", "http:/u:secret@host/", "http:****@host/"},
        {"host not parsable", "http://u:secret@ho st:x/", "http://u:****@ho st:x/"},
    };
    ExpectEach(cases, AddressWithoutPassword);
}

TEST(SendDetails, RedactedHeaderLineHidesSignInValuesOnly) {
    const std::vector<TTextCase> cases = {
        {"basic", "Authorization: Basic dXNlcjpwYXNz", "Authorization: <redacted>"},
        {"lower case", "authorization: Digest username=\"u\", response=\"5f\"",
         "authorization: <redacted>"},
        {"proxy", "Proxy-Authorization: NTLM TlRMTVNTUAAB", "Proxy-Authorization: <redacted>"},
        {"no blank", "PROXY-AUTHORIZATION:Basic eDp5", "PROXY-AUTHORIZATION: <redacted>"},
        {"empty value", "Authorization:", "Authorization: <redacted>"},
        {"longer name", "X-Authorization: keep", "X-Authorization: keep"},
        {"name as prefix", "Authorization-Hint: keep", "Authorization-Hint: keep"},
        {"other header", "Host: 127.0.0.1:8080", "Host: 127.0.0.1:8080"},
        {"challenge", "WWW-Authenticate: Basic realm=\"r\"", "WWW-Authenticate: Basic realm=\"r\""},
        {"request line", "POST /soap HTTP/1.1", "POST /soap HTTP/1.1"},
    };
    ExpectEach(cases, RedactedHeaderLine);
}

struct TRecordCase {
    std::string name;
    TSendDetails details;
    std::string expected;
};

TSendDetails Refused404() {
    TSendDetails d;
    d.Address = "http://u:****@127.0.0.1:8080/soap";
    d.SOAPAction = "\"WEBSRVISERTRG#ExecuteTrigger\"";
    d.RequestBytes = 512;
    d.Took = std::chrono::milliseconds(1234);
    d.PeerAddress = "127.0.0.1";
    d.PeerPort = 8080;
    d.StatusLine = "HTTP/1.1 404 Not Found";
    d.ResponseHeaders = {"Content-Type: text/html", "Content-Length: 16"};
    d.ContentType = "text/html";
    d.BodyStart = "<p>gone\x1B</p>\n\xFF\xE2\x82";
    d.BodySize = 16;
    return d;
}

TEST(SendDetails, SendDetailsTextShowsOneItemALine) {
    TSendDetails refused;
    refused.Address = "http://127.0.0.1:9/soap";
    refused.SOAPAction = "\"\"";
    refused.RequestBytes = 0;
    refused.Took = std::chrono::milliseconds(210);
    refused.PeerAddress = "127.0.0.1";
    refused.PeerPort = 9;
    refused.Failure = TTransferFailure{TSendPhase::Connecting, 7, "CURLE_COULDNT_CONNECT",
                                       "Failed to connect to 127.0.0.1 port 9", ""};

    TSendDetails tls;
    tls.Address = "https://[::1]:8443/";
    tls.PeerAddress = "::1";
    tls.PeerPort = 8443;
    tls.Failure = TTransferFailure{TSendPhase::TlsHandshake, 60, "CURLE_PEER_FAILED_VERIFICATION",
                                   "SSL certificate problem", "certificate has expired"};

    TSendDetails cutShort = Refused404();
    cutShort.Took = {};
    cutShort.BodyStart = "abc";
    cutShort.BodySize = 70000;
    cutShort.BodyBeyondReadLimit = true;

    TSendDetails unknownSize = Refused404();
    unknownSize.Took = {};
    unknownSize.BodyStart = "abc";
    unknownSize.BodySize.reset();
    unknownSize.BodyBeyondReadLimit = true;

    TSendDetails stopped = unknownSize;
    stopped.BodyBeyondReadLimit = false;

    TSendDetails fault;
    fault.Address = "http://h/";
    fault.Fault = TFaultDetails{"SOAP-ENV:Server", "", "<detail><why>locked</why></detail>"};

    TSendDetails receiving = fault;
    receiving.Fault.reset();
    receiving.Failure = TTransferFailure{TSendPhase::Receiving, 97, "CURLcode 97", "", ""};

    const auto withProxy = [](TProxyUsed proxy) {
        TSendDetails d;
        d.Address = "http://h/";
        d.Took = std::chrono::milliseconds(500);
        d.Proxy = std::move(proxy);
        return d;
    };

    const std::string head404 =
        "\nHTTP/1.1 404 Not Found\nContent-Type: text/html\nContent-Length: 16\n\n"
        "Content type: text/html\n";
    const std::string top404 =
        "Address: http://u:****@127.0.0.1:8080/soap\n"
        "SOAPAction: \"WEBSRVISERTRG#ExecuteTrigger\"\n"
        "Request: 512 bytes\n";
    const std::vector<TRecordCase> cases = {
        {"nothing known", TSendDetails{}, ""},
        {"refused connection", refused,
         "Address: http://127.0.0.1:9/soap\n"
         "SOAPAction: \"\"\n"
         "Request: 0 bytes\n"
         "Took: 0.21 s\n"
         "Failed while connecting: CURLE_COULDNT_CONNECT (7): Failed to connect to 127.0.0.1 "
         "port 9\n"
         "Peer: 127.0.0.1 port 9\n"},
        {"refused certificate", tls,
         "Address: https://[::1]:8443/\n"
         "Failed while TLS handshake: CURLE_PEER_FAILED_VERIFICATION (60): SSL certificate "
         "problem\n"
         "Peer: ::1 port 8443\n"
         "TLS certificate check: certificate has expired\n"},
        {"refused status", Refused404(),
         top404 + "Took: 1.23 s\nPeer: 127.0.0.1 port 8080\n" + head404 +
             "Body (16 bytes):\n<p>gone\\x1B</p>\n\\xFF\n"},
        {"body larger than the excerpt", cutShort,
         top404 + "Peer: 127.0.0.1 port 8080\n" + head404 +
             "Body (first 3 of 70000 bytes):\nabc\n"},
        {"body beyond the read limit", unknownSize,
         top404 + "Peer: 127.0.0.1 port 8080\n" + head404 +
             "Body (first 3 bytes of more than 65536):\nabc\n"},
        {"body of unknown size", stopped,
         top404 + "Peer: 127.0.0.1 port 8080\n" + head404 + "Body (first 3 bytes):\nabc\n"},
        {"fault", fault,
         "Address: http://h/\n"
         "SOAP fault, faultcode: SOAP-ENV:Server, detail: <detail><why>locked</why></detail>\n"},
        {"proxy from the environment",
         withProxy({.Address = "http://gate:****@proxy:3128",
                    .Source = "from the environment",
                    .DirectBecause = ""}),
         "Address: http://h/\nTook: 0.50 s\n"
         "Proxy: http://gate:****@proxy:3128 (from the environment)\n"},
        {"no proxy anywhere", withProxy({.Address = "", .Source = "none", .DirectBecause = ""}),
         "Address: http://h/\nTook: 0.50 s\nProxy: none\n"},
        {"none given",
         withProxy({.Address = "", .Source = "from the command line", .DirectBecause = ""}),
         "Address: http://h/\nTook: 0.50 s\nProxy: none (from the command line)\n"},
        {"the desktop could not be asked",
         withProxy({.Address = "",
                    .Source = "none",
                    .DirectBecause = "the desktop's proxy settings could not be read: gone"}),
         "Address: http://h/\nTook: 0.50 s\n"
         "Proxy: none (the desktop's proxy settings could not be read: gone)\n"},
        {"failure without text or name", receiving,
         "Address: http://h/\nFailed while receiving: CURLcode 97 (97)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendDetailsText(c.details), c.expected);
    }
}

}  // namespace
