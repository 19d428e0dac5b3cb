// Shared pieces of the transport tests: the trigger action, a plain envelope, the request head
// the transport must send for them, and one exchange with its outcome caught.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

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

// `pattern` with each "{name}" of `values` replaced by its text, in one pass from the left, so
// that a placeholder's text is never taken for a placeholder.
inline std::string Filled(std::string_view pattern,
                          std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string text;
    for (std::size_t at = 0; at < pattern.size();) {
        const auto value = std::find_if(values.begin(), values.end(), [&](const auto& entry) {
            return pattern.substr(at, entry.first.size()) == entry.first;
        });
        if (value == values.end()) {
            text += pattern[at++];
        } else {
            text += value->second;
            at += value->first.size();
        }
    }
    return text;
}

// The whole request for the default settings: `extraLine` (with its CR LF) goes right after the
// Host line, where libcurl puts Authorization.
inline std::string ExpectedRequest(const std::string& requestLineTarget, uint16_t port,
                                   const std::string& body, const std::string& extraLine = "") {
    // clang-format off
    constexpr std::string_view kHead =
        "POST {target} HTTP/1.1\r\n"
        "Host: 127.0.0.1:{port}\r\n"
        "{extra}"
        "User-Agent: Quorvane SOAP 1.2\r\n"
        "SOAPAction: \"WEBSRVISERTRG#ExecuteTrigger\"\r\n"
        "Content-Type: text/xml; charset=\"utf-8\"\r\n"
        "Content-Length: {length}\r\n"
        "\r\n";
    // clang-format on
    return Filled(kHead, {{"{target}", requestLineTarget},
                          {"{port}", std::to_string(port)},
                          {"{extra}", extraLine},
                          {"{length}", std::to_string(body.size())}}) +
           body;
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
