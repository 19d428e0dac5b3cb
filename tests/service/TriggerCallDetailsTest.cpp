// The send routine leaves a SOAP fault's fields in the send's details and still raises the fault
// as it came.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "service/TriggerCall.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;

namespace {

// Each case queues one canned reply on a local raw HTTP server, sends to it through CallTrigger
// with a TSendControl, then compares the exception raised with what the control's details hold.
// Fault replies are built here as an HTTP 500 with an XML envelope, while the 404 row shows a
// failure that records no fault.
std::string FaultReply(const std::string& children) {
    return HttpResponse(
        "HTTP/1.1 500 Internal Server Error", {"Content-Type: text/xml; charset=utf-8"},
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault>" +
            children + "</e:Fault></e:Body></e:Envelope>");
}

struct TFaultCase {
    std::string name;
    std::string reply;
    std::string message;
    std::optional<TFaultDetails> fault;  // none: the failure is no fault
};

// Fields absent from the fault are recorded as empty strings, as in the row with a code only.
// Detail keeps the <detail> tags themselves, not just their content.
TEST(TriggerCallDetails, RecordsAFaultAndRaisesItUnchanged) {
    const std::vector<TFaultCase> cases = {
        {"fault with every field",
         FaultReply("<faultcode>e:Server</faultcode><faultstring>Trigger is locked</faultstring>"
                    "<faultactor>urn:trigger</faultactor>"
                    "<detail><reason>verrouill\xC3\xA9</reason></detail>"),
         "Trigger is locked",
         TFaultDetails{"e:Server", "urn:trigger",
                       "<detail><reason>verrouill\xC3\xA9</reason></detail>"}},
        {"fault with a code only",
         FaultReply("<faultcode>e:Client</faultcode><faultstring>No</faultstring>"), "No",
         TFaultDetails{"e:Client", "", ""}},
        {"no fault", HttpResponse("HTTP/1.1 404 Not Found", {}, ""), "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        // The reply is queued before the call, which waits for an answer.
        server.Push(TRawReply::Close(c.reply));
        TSendControl control;
        try {
            CallTrigger(server.Url("/soap"), u"text", nullptr, &control);
            FAIL() << "no exception";
        } catch (const ERemotableException& e) {
            // The class caught must agree with the row: a fault arrives as ERemotableException, a
            // bare HTTP failure as ESOAPHTTPException.
            EXPECT_TRUE(c.fault.has_value());
            EXPECT_EQ(e.Message(), c.message);
        } catch (const ESOAPHTTPException&) {
            EXPECT_FALSE(c.fault.has_value());
        }
        const auto& recorded = control.Details().Fault;
        // This must stop the test on a mismatch, since the lines below dereference both optionals.
        ASSERT_EQ(recorded.has_value(), c.fault.has_value());
        // The 404 row ends here, as the status line expected below is that of the fault replies.
        if (!c.fault) continue;
        EXPECT_EQ(recorded->FaultCode, c.fault->FaultCode);
        EXPECT_EQ(recorded->FaultActor, c.fault->FaultActor);
        EXPECT_EQ(recorded->Detail, c.fault->Detail);
        // The transport's record of the same answer stays beside it.
        EXPECT_EQ(control.Details().StatusLine, "HTTP/1.1 500 Internal Server Error");
    }
}

}  // namespace
