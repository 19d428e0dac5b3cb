// Not built yet: fails clearly instead of pretending to work.
#include "transport/HTTPReqResp.h"
#include "common/Exceptions.h"
THTTPReqResp::THTTPReqResp() = default;
THTTPReqResp::~THTTPReqResp() = default;
void THTTPReqResp::SetURL(const std::string& address) { address_ = address; }
void THTTPReqResp::Execute(std::string_view, std::string&) {
    throw ESOAPHTTPException("The HTTP transport is not built yet");
}
std::string MimeBoundaryOf(std::string_view) { return {}; }
