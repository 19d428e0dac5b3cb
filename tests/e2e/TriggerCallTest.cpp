// The whole send routine, CallTrigger, against a raw loopback server: the request exactly as it
// goes on the wire; responses the way a service may really answer them (multipart, faults under
// 200 and 500), read through the proxy; and replies built to do harm, which end with a clear
// message under the real defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NestedElements.h"
#include "RawHttpServer.h"
#include "TriggerReplies.h"
#include "common/Exceptions.h"
#include "service/TriggerCall.h"
#include "service/XmlDocument.h"

namespace {

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;

// Status line and one header, without the blank line that ends a head. A test that builds on it
// adds its own Content-Length and "\r\n\r\n", so it can announce a length that the bytes sent do
// not have.
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";

// The comparison covers the whole request, head and body, as one string. One more header, another
// order of attributes or a changed line break is enough to fail it.
TEST(TriggerCall, TheRequestGoesOutByteForByte) {
    RawHttpServer server;
    // The reply has to be queued before the call, because CallTrigger runs on this thread and
    // returns with the outcome already read from the response.
    server.Push(TRawReply::Close(TriggerReply(0)));
    const std::string address = server.Url("/soap/trigger?x=1");
    // The text mixes characters that are escaped with others that are not: & and < become
    // entities, CR LF goes out unchanged, and the emoji, two UTF-16 units here, becomes the four
    // UTF-8 bytes F0 9F 98 80.
    CallTrigger(address, u"a & b < c\r\n\U0001F600");

    const std::string body =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope"
        " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<NS1:ExecuteTrigger xmlns:NS1=\"WEBSRVISERTRG\">"
        "<AInputText xsi:type=\"xsd:string\">a &amp; b &lt; c\r\n\xF0\x9F\x98\x80</AInputText>"
        "</NS1:ExecuteTrigger></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // Host carries the port that the server got at run time. Content-Length is taken from the
    // expected body and counts bytes, so the emoji adds four to it.
    const std::string expected =
        "POST /soap/trigger?x=1 HTTP/1.1\r\n"
        "Host: 127.0.0.1:" +
        std::to_string(server.Port()) +
        "\r\n"
        "User-Agent: Quorvane SOAP 1.2\r\n"
        "SOAPAction: \"WEBSRVISERTRG#ExecuteTrigger\"\r\n"
        "Content-Type: text/xml; charset=\"utf-8\"\r\n"
        "Content-Length: " +
        std::to_string(body.size()) +
        "\r\n"
        "\r\n" +
        body;
    // A request that never arrived is compared as "(no request)", so the test fails with a
    // readable difference instead of reading an empty optional.
    EXPECT_EQ(server.WaitForRequest(0).value_or("(no request)"), expected);
}

const std::string kErrorText = "from the first part \xC3\xA9";

const std::string kFaultEnvelope =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
    "<faultstring>Trigger is locked</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

// A row describes either an outcome or a failure. With `failure` empty, `result` and `errorText`
// are what the call must return; otherwise they are fillers, 0 and u"".
struct ResponseCase {
    std::string name;
    std::string response;
    int32_t result;
    std::u16string errorText;
    std::string failure;  // the message of the exception, when one is expected
};

// The boundary is passed twice: as the parameter is written in the header, and bare as it stands
// in the body. For boundary="MIME_b1" the parts are divided by "--MIME_b1" and closed by
// "--MIME_b1--", so quotes taken into the delimiter would find no part. `start` names the
// Content-ID of the XML part, and the second part holds bytes that are not XML.
std::string Multipart(const std::string& contentTypeBoundary, const std::string& boundary) {
    const std::string body = "\r\n--" + boundary +
                             "\r\nContent-Type: text/xml\r\nContent-ID: <envelope>\r\n\r\n" +
                             TriggerEnvelope(5, kErrorText) + "\r\n--" + boundary +
                             "\r\nContent-Type: application/octet-stream\r\n"
                             "Content-ID: <blob>\r\n\r\n\x01\x02 binary\r\n--" +
                             boundary + "--\r\n";
    return HttpResponse("HTTP/1.1 200 OK",
                        {"Content-Type: multipart/related; type=\"text/xml\"; " +
                         contentTypeBoundary + "; start=\"<envelope>\""},
                        body);
}

TEST(TriggerCall, ResponsesAsServicesSendThem) {
    const std::vector<ResponseCase> cases = {
        {"plain envelope",
         HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml; charset=utf-8"},
                      TriggerEnvelope(5, kErrorText)),
         5, u"from the first part \u00E9", ""},
        {"multipart/related, quoted boundary", Multipart("boundary=\"MIME_b1\"", "MIME_b1"), 5,
         u"from the first part \u00E9", ""},
        {"multipart/related, boundary name in capitals", Multipart("BOUNDARY=Part_7", "Part_7"), 5,
         u"from the first part \u00E9", ""},
        {"fault under 500",
         HttpResponse("HTTP/1.1 500 Internal Server Error", {"Content-Type: text/xml"},
                      kFaultEnvelope),
         0, u"", "Trigger is locked"},
        {"fault under 200",
         HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml"}, kFaultEnvelope), 0, u"",
         "Trigger is locked"},
        {"202 without a body", "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", 0, u"",
         "(a parse failure)"},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh server, so a reply left over from a failed row cannot answer the
        // next one.
        RawHttpServer server;
        server.Push(TRawReply::Close(c.response));
        try {
            const TriggerOutcome outcome = CallTrigger(server.Url("/"), u"x");
            // Reached when nothing was thrown, which is itself wrong for a row that names a
            // failure.
            EXPECT_TRUE(c.failure.empty()) << "no failure";
            EXPECT_EQ(outcome.Result, c.result);
            EXPECT_EQ(outcome.ErrorText, c.errorText);
        } catch (const ERemotableException& e) {
            // Both fault rows send kFaultEnvelope, so the code is the same for them and the HTTP
            // status, 500 or 200, must make no difference to the message.
            EXPECT_EQ(e.Message(), c.failure);
            EXPECT_EQ(e.FaultCode(), u"SOAP-ENV:Server");
        } catch (const EDOMParseError& e) {
            // The parser's own wording is left open: the marker stands for the type of the
            // exception, and the real message is printed when a row expected something else.
            EXPECT_EQ(c.failure, "(a parse failure)") << e.Message();
        }
    }
}

// Turns the exception into its message so that a test can compare one string. A call that succeeds
// gives "(no failure)", which differs from the messages expected below.
std::string CallFailure(const std::string& address) {
    try {
        CallTrigger(address, u"text");
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no failure)";
}

// The real transport's size limit of 256 MiB holds to the byte, shown by announced lengths
// alone, without sending a mebibyte.
TEST(TriggerCall, TheSizeLimitOfTheSendIs256MiB) {
    // 256 * 1,048,576 = 268,435,456, the number that the first message shows.
    const std::size_t limit = std::size_t{256} << 20;
    // One byte over the limit is refused for its announced length. The limit itself is accepted,
    // so the transfer runs until the server closes after the four bytes of "<a/>", and 268435456 -
    // 4 = 268435452 are still missing.
    const struct {
        std::size_t announced;
        std::string message;  // "{url}" stands for the address
    } cases[] = {
        {limit + 1, "The response is larger than the limit of 268435456 bytes - URL:{url}"},
        {limit, "transfer closed with 268435452 bytes remaining to read{tail}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        RawHttpServer server;
        server.Push(TRawReply::Close(kHead + "Content-Length: " + std::to_string(c.announced) +
                                     "\r\n\r\n<a/>"));
        const std::string address = server.Url("/soap");
        std::string expected = c.message;
        // The address holds a port that is known only once the server runs, so it is filled in
        // here. The 5 is the length of "{url}" and must follow any change of the placeholder.
        if (const auto at = expected.find("{url}"); at != std::string::npos) {
            expected.replace(at, 5, address);
        }
        if (const auto at = expected.find("{tail}"); at != std::string::npos) {
            expected.replace(at, 6, FailureTail(address));
        }
        EXPECT_EQ(CallFailure(address), expected);
    }
}

// Each entity from l1 to l9 refers ten times to the one before it. A reference to l9 would thus
// expand to 10^9 copies of "lol", about 3 GB, from declarations of roughly 500 characters.
std::string Laughs() {
    std::string entities = "<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        entities += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) entities += "&l" + std::to_string(i - 1) + ";";
        entities += "\">";
    }
    return entities;
}

// Documents built to do harm reach the reader over the wire and are refused there before any
// expansion or fetch. The parse failure shows its reason, the line and the line's start.
TEST(TriggerCall, HarmfulDocumentsAreRefusedAndNothingIsFetched) {
    RawHttpServer bystander;  // what an external entity would make the reader fetch
    const std::string fetched = bystander.Url("/entity");
    // The same growth without nesting: 10,000 references to an entity of 100,000 characters would
    // also make 10^9 characters, so a limit on nested entities alone would not stop it.
    const std::string quadratic =
        "<!DOCTYPE e:Envelope [<!ENTITY big \"" + std::string(100000, 'b') + "\">]>";
    std::string manyReferences;
    for (int i = 0; i < 10000; ++i) manyReferences += "&big;";
    const std::string dtdRefused = "Document type declarations are not accepted";
    // The rows with a DOCTYPE share one reason because the declaration itself is refused, whatever
    // it declares. The last row has none and meets the depth limit, whose number comes from
    // kMaxXmlDepth so that the test follows a change of it.
    const struct {
        const char* what;
        std::string body;
        std::string reason;
    } cases[] = {
        {"external entity",
         TriggerEnvelope(3, "&x;",
                         "<!DOCTYPE e:Envelope [<!ENTITY x SYSTEM \"" + fetched + "\">]>"),
         dtdRefused},
        {"external document type",
         TriggerEnvelope(3, "", "<!DOCTYPE e:Envelope SYSTEM \"" + fetched + "\">"), dtdRefused},
        {"entity expansion bomb",
         TriggerEnvelope(3, "&l9;", "<!DOCTYPE e:Envelope [" + Laughs() + "]>"), dtdRefused},
        {"one large entity referenced 10,000 times", TriggerEnvelope(3, manyReferences, quadratic),
         dtdRefused},
        {"100,000 nested elements", TriggerEnvelope(3, Nested(100000)),
         "Excessive depth in document: " + std::to_string(kMaxXmlDepth)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpServer server;
        server.Push(
            TRawReply::Close(HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml"}, c.body)));
        // Every document here goes wrong on its second line.
        const std::string lineStart = c.body.substr(c.body.find('\n') + 1, 40);
        EXPECT_EQ(CallFailure(server.Url("/soap")), c.reason + "\r\nLine: 2\r\n" + lineStart);
    }
    // Checked after the loop, so that one count covers all the documents, including the two that
    // name this server's address.
    EXPECT_EQ(bystander.ConnectionCount(), 0u);
}

// 10,000 short header lines stay within libcurl's limit for a head and are simply read past.
TEST(TriggerCall, TenThousandShortHeaderLinesAreReadPast) {
    std::string lines;
    // The lines run from "X-0: v" to "X-9999: v", 8 to 11 bytes each with the line break, about
    // 109 kB together.
    for (int i = 0; i < 10000; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
    const std::string body = TriggerEnvelope(3, "after the head");
    RawHttpServer server;
    server.Push(TRawReply::Close(kHead + lines + "Content-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body));
    const TriggerOutcome outcome = CallTrigger(server.Url("/soap"), u"text");
    EXPECT_EQ(outcome.Result, 3);
    // The exact text shows that the body was found right behind the long head.
    EXPECT_EQ(outcome.ErrorText, u"after the head");
}

}  // namespace
