// A password written in the address never shows in a message of the transport: every message
// that names the address names it with the password masked, its wording otherwise unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "RawHttpServer.h"
#include "TransportTestData.h"
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"
#include "transport/ResponseBudget.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace transporttest;

namespace {

// "http://user:<password>@127.0.0.1:<port>/soap"
std::string AddressWith(const RawHttpServer& server, const std::string& password) {
    std::string address = server.Url("/soap");
    address.insert(address.find("://") + 3, "user:" + password + "@");
    return address;
}

TEST(HTTPReqRespPassword, MessagesMaskThePasswordInTheAddress) {
    // Static storage lets the SetUp lambda below name the budget without a capture. The 200-byte
    // reply passes its 100 bytes, while MaxResponseBytes keeps its far larger default, so the
    // budget is what ends that case.
    static TResponseBudget smallBudget(100);
    const struct {
        const char* Name;
        TRawReply Reply;
        std::function<void(THTTPReqResp&)> SetUp = {};
        std::string Expected;  // "{address}" stands for the masked address
    } cases[] = {
        {.Name = "refused status",
         .Reply = TRawReply::Close(HttpResponse("HTTP/1.1 404 Not Found", {}, "")),
         .Expected = "Not Found (404) - '{address}'"},
        {.Name = "failure of the platform",
         .Reply = TRawReply::CloseSilently(),
         .Expected = "Empty reply from server - URL:{address} - SOAPAction:" + kAction},
        {.Name = "response too large",
         .Reply = TRawReply::Close(OkResponse(std::string(200, 'x'))),
         .SetUp = [](THTTPReqResp& transport) { transport.MaxResponseBytes = 100; },
         .Expected = "The response is larger than the limit of 100 bytes - URL:{address}"},
        {.Name = "responses beyond the budget of the run",
         .Reply = TRawReply::Close(OkResponse(std::string(200, 'x'))),
         .SetUp = [](THTTPReqResp& transport) { transport.ResponseBudget = &smallBudget; },
         .Expected =
             "The responses received at once would pass the limit of 100 bytes - URL:{address}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawHttpServer server;
        server.Push(c.Reply);
        THTTPReqResp transport;
        transport.SetURL(AddressWith(server, "secret"));
        transport.SetSOAPAction(kAction);
        // Cases without a SetUp hold an empty std::function, and calling one would throw
        // std::bad_function_call.
        if (c.SetUp) c.SetUp(transport);
        const TOutcome outcome = Exchange(transport);
        ASSERT_TRUE(outcome.failed);
        std::string expected = c.Expected;
        // The port is known only once the server exists, so the table holds a placeholder of 9
        // characters. Each Expected must contain it: otherwise find returns npos and replace
        // throws std::out_of_range. Only the first occurrence is replaced.
        expected.replace(expected.find("{address}"), 9, AddressWith(server, "****"));
        EXPECT_EQ(outcome.message, expected);
    }
}

// No server is needed, because SetURL itself throws. The slash case shows that the mask must reach
// to the '@', not stop at the first slash: "se/cret" becomes "****" as a whole.
TEST(HTTPReqRespPassword, AnInvalidAddressIsShownWithItsPasswordMasked) {
    const struct {
        const char* Name;
        std::string Address;
        std::string Shown;
    } cases[] = {
        {"another scheme", "ftp://u:secret@h/", "ftp://u:****@h/"},
        {"no host", "http://u:secret@", "http://u:****@"},
        {"slash in the password", "http://u:se/cret@h:x/", "http://u:****@h:x/"},
        {"no scheme", "u:secret@h/soap", "u:****@h/soap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THTTPReqResp transport;
        // Stays empty if SetURL accepts the address, so the comparison below fails then too.
        std::string message;
        try {
            transport.SetURL(c.Address);
        } catch (const ESOAPHTTPException& e) {
            message = e.Message();
        }
        EXPECT_EQ(message,
                  "Invalid url '" + c.Shown + "' - only supports 'http' and 'https' schemes");
    }
}

}  // namespace
