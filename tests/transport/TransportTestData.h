// Shared pieces of the transport tests: the trigger action, a plain envelope, and the request
// head the transport must send for them.
#pragma once

#include <string>

#include "RawHttpServer.h"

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

}  // namespace transporttest
