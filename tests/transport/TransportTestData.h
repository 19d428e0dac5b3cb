// Shared pieces of the transport tests: the trigger action, a plain envelope, the request head
// the transport must send for them, and one exchange with its outcome caught.
#pragma once

#include <functional>
#include <string>

#include "RawHttpServer.h"
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"

namespace transporttest {

inline const std::string kAction = "WEBSRVISERTRG#ExecuteTrigger";
inline const std::string kEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body/>"
    "</SOAP-ENV:Envelope>";

inline std::string OkResponse(const std::string& body = "<ok/>") {
    return testsupport::HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml; charset=utf-8"},
                                     body);
}

// The whole request for the default settings: `extraLine` (with its CR LF) goes right after the
// Host line, where libcurl puts Authorization.
inline std::string ExpectedRequest(const std::string& requestLineTarget, uint16_t port,
                                   const std::string& body, const std::string& extraLine = "") {
    return "POST " + requestLineTarget + " HTTP/1.1\r\n" +
           "Host: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraLine +
           "User-Agent: Quorvane SOAP 1.2\r\n" + "SOAPAction: \"" + kAction + "\"\r\n" +
           "Content-Type: text/xml; charset=\"utf-8\"\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// How a failure of the platform ends its message, after libcurl's description.
inline std::string FailureTail(const std::string& url) {
    return " - URL:" + url + " - SOAPAction:" + kAction;
}

struct TOutcome {
    bool failed = false;
    std::string message;
    int status = -1;
    std::string response;
};

inline TOutcome Exchange(THTTPReqResp& transport, const std::string& request = kEnvelope) {
    TOutcome outcome;
    try {
        transport.Execute(request, outcome.response);
    } catch (const ESOAPHTTPException& e) {
        outcome.failed = true;
        outcome.message = e.Message();
        outcome.status = e.StatusCode();
    }
    return outcome;
}

// One exchange with the server's "/soap" through a fresh transport that `setUp` may adjust.
inline TOutcome ExchangeWith(const testsupport::RawHttpServer& server,
                             const std::function<void(THTTPReqResp&)>& setUp = {},
                             const std::string& request = kEnvelope) {
    THTTPReqResp transport;
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);
    if (setUp) setUp(transport);
    return Exchange(transport, request);
}

}  // namespace transporttest
