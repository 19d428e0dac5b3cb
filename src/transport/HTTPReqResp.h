// The HTTP exchange of one call, on libcurl: one POST of the request to the address, the status
// and content-type checks, and the whole response body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/WebNode.h"

enum TWebServiceInvokeOption : unsigned {
    soNoValueForEmptySOAPAction = 1u << 0,
    soNoSOAPActionHeader = 1u << 1,
};

class THTTPReqResp : public IWebNode {
public:
    THTTPReqResp();
    ~THTTPReqResp() override;
    THTTPReqResp(const THTTPReqResp&) = delete;
    THTTPReqResp& operator=(const THTTPReqResp&) = delete;

    void SetURL(const std::string& address) override;
    void SetSOAPAction(const std::string& action) override { soapAction_ = action; }
    void Execute(std::string_view request, std::string& response) override;
    std::string MimeBoundary() const override { return mimeBoundary_; }

    // Settings; the system leaves them at these defaults.
    std::string Agent = "Quorvane SOAP 1.2";
    bool UseUTF8InHeader = true;
    unsigned InvokeOptions = 0;

    const std::string& URL() const { return address_; }
    const std::string& SOAPAction() const { return soapAction_; }
    const std::string& ContentType() const { return contentType_; }

private:
    std::string address_;
    std::string scheme_;
    std::string host_;
    uint16_t port_ = 0;
    std::string target_;
    std::string soapAction_;
    std::string contentType_;
    std::string mimeBoundary_;
    void* curl_ = nullptr;  // CURL*, kept between exchanges of one transport
};

// The boundary parameter of a multipart/related Content-Type value; empty for any other.
std::string MimeBoundaryOf(std::string_view contentType);
