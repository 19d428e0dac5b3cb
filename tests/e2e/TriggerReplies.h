// What a trigger service answers, for the tests that play one on the raw loopback server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "RawHttpServer.h"

// A response envelope of ExecuteTrigger; `declarations` stand between the XML declaration's
// line and the root element.
inline std::string TriggerEnvelope(int32_t result, std::string_view errorText,
                                   std::string_view declarations = "") {
    return "<?xml version=\"1.0\"?>\n" + std::string(declarations) +
           "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
           "<NS1:ExecuteTriggerResponse xmlns:NS1=\"WEBSRVISERTRG\"><return>" +
           std::to_string(result) + "</return><AErrorText>" + std::string(errorText) +
           "</AErrorText></NS1:ExecuteTriggerResponse></e:Body></e:Envelope>";
}

// The envelope under 200 OK, as text/xml.
inline std::string TriggerReply(int32_t result, std::string_view errorText = "",
                                std::string_view declarations = "") {
    return testsupport::HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml"},
                                     TriggerEnvelope(result, errorText, declarations));
}

// How a failure of the platform ends its message, after libcurl's description.
inline std::string FailureTail(const std::string& address) {
    return " - URL:" + address + " - SOAPAction:WEBSRVISERTRG#ExecuteTrigger";
}
