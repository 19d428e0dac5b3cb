// What the proxy needs of a transport: an address, the SOAP action of the call, one exchange of
// request bytes for response bytes, and the MIME boundary of a multipart response. It knows HTTP
// and nothing of SOAP.
#pragma once

#include <string>
#include <string_view>

class IWebNode {
  public:
    virtual ~IWebNode() = default;
    // Splits and checks the address at once; raises ESOAPHTTPException for an invalid one.
    virtual void SetURL(const std::string& address) = 0;
    virtual void SetSOAPAction(const std::string& action) = 0;
    // Posts the request and appends the whole response body to `response`, or raises.
    virtual void Execute(std::string_view request, std::string& response) = 0;
    // The caller no longer holds the last response: what the transport kept aside for it (its
    // share of a memory budget) may go.
    virtual void ResponseDropped() noexcept {}
    // The boundary of a multipart/related response; empty otherwise.
    virtual std::string MimeBoundary() const = 0;
};
