// The whole send routine against a raw loopback server: the request exactly as it goes on the
// wire, and responses the way a service may really answer them (multipart, faults under 200 and
// 500), read through the proxy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "service/TriggerCall.h"
#include "common/Exceptions.h"
#include "text/WideText.h"

namespace {

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;

// The letter U+00E9 is sent as the two UTF-8 bytes C3 A9, so the expected error text matches only
// if the answer is decoded.
constexpr const char* kResponseEnvelope =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><NS1:ExecuteTriggerResponse xmlns:NS1=\"WEBSRVISERTRG\">"
    "<return>5</return><AErrorText>from the first part \xC3\xA9</AErrorText>"
    "</NS1:ExecuteTriggerResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The faultstring is expected back as the exception's message and the faultcode as its FaultCode.
// The same envelope is served under both status codes.
constexpr const char* kFaultEnvelope =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
    "<faultstring>Trigger is locked</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

TEST(SendThroughWire, TheRequestGoesOutByteForByte) {
    RawHttpServer server;
    // The reply is queued before the call, which waits for it. The test ignores the outcome, but
    // without a readable answer CallTrigger would throw before the request is compared.
    server.Push(TRawReply::Close(HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml"},
                                              kResponseEnvelope)));
    const std::string address = server.Url("/soap/trigger?x=1");
    CallTrigger(address, u"a & b < c\r\n\U0001F600");

    // The input traced into XML: & becomes &amp;, < becomes &lt;, CR LF stays as two raw bytes,
    // and U+1F600 becomes the four bytes F0 9F 98 80.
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
    // The comparison covers the order of the headers and leaves no room for others, such as the
    // Accept header that libcurl adds by default. Content-Length counts bytes, so the emoji adds
    // 4. The port differs from run to run and is taken from the server.
    const std::string expected = "POST /soap/trigger?x=1 HTTP/1.1\r\n"
                                 "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                                 "User-Agent: Quorvane SOAP 1.2\r\n"
                                 "SOAPAction: \"WEBSRVISERTRG#ExecuteTrigger\"\r\n"
                                 "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                 "\r\n" + body;
    // When no request arrives, the placeholder makes the mismatch readable.
    EXPECT_EQ(server.WaitForRequest(0).value_or("(no request)"), expected);
}

// With an empty failure, result and errorText are compared. Otherwise an exception must come, and
// those two are only fillers.
struct ResponseCase {
    std::string name;
    std::string response;
    int32_t result;
    std::u16string errorText;
    std::string failure;  // the message of the exception, when one is expected
};

// The header parameter and the bare boundary are passed separately, so that a case can quote the
// value or write the name in capitals while the delimiter lines stay plain. For "b" these are --b
// before each part and --b-- at the end. The second part holds bytes that are not XML, so the
// proxy must pick out the envelope and cannot parse the body as a whole.
std::string Multipart(const std::string& contentTypeBoundary, const std::string& boundary) {
    const std::string body = "\r\n--" + boundary +
                             "\r\nContent-Type: text/xml\r\nContent-ID: <envelope>\r\n\r\n" +
                             kResponseEnvelope + "\r\n--" + boundary +
                             "\r\nContent-Type: application/octet-stream\r\n"
                             "Content-ID: <blob>\r\n\r\n\x01\x02 binary\r\n--" +
                             boundary + "--\r\n";
    return HttpResponse(
        "HTTP/1.1 200 OK",
        {"Content-Type: multipart/related; type=\"text/xml\"; " + contentTypeBoundary +
         "; start=\"<envelope>\""},
        body);
}

TEST(SendThroughWire, ResponsesAsServicesSendThem) {
    // A fault must surface under 200 as well as 500, so the status alone does not decide. The
    // empty 202 has no envelope to parse; its failure text is a marker for the kind of exception,
    // not a message to compare.
    const std::vector<ResponseCase> cases = {
        {"plain envelope",
         HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml; charset=utf-8"},
                      kResponseEnvelope),
         5, u"from the first part \u00E9", ""},
        {"multipart/related, quoted boundary", Multipart("boundary=\"MIME_b1\"", "MIME_b1"), 5,
         u"from the first part \u00E9", ""},
        {"multipart/related, boundary name in capitals",
         Multipart("BOUNDARY=Part_7", "Part_7"), 5, u"from the first part \u00E9", ""},
        {"fault under 500",
         HttpResponse("HTTP/1.1 500 Internal Server Error", {"Content-Type: text/xml"},
                      kFaultEnvelope),
         0, u"", "Trigger is locked"},
        {"fault under 200",
         HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml"}, kFaultEnvelope), 0, u"",
         "Trigger is locked"},
        {"202 without a body",
         "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", 0, u"",
         "(a parse failure)"},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        server.Push(TRawReply::Close(c.response));
        // An exception of a type not caught here leaves the loop and fails the test, and the
        // remaining cases do not run.
        try {
            const TriggerOutcome outcome = CallTrigger(server.Url("/"), u"x");
            EXPECT_TRUE(c.failure.empty()) << "no failure";
            EXPECT_EQ(outcome.Result, c.result);
            EXPECT_EQ(outcome.ErrorText, c.errorText);
        } catch (const ERemotableException& e) {
            // A fault in a case that expects success fails here too, since its message is compared
            // with an empty string.
            EXPECT_EQ(e.Message(), c.failure);
            EXPECT_EQ(e.FaultCode(), u"SOAP-ENV:Server");
        } catch (const EDOMParseError& e) {
            // Only the kind of failure is fixed; the parser's own wording is shown when another
            // result was expected.
            EXPECT_EQ(c.failure, "(a parse failure)") << e.Message();
        }
    }
}

}  // namespace
