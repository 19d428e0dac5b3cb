/*
 * Joins the request writer, the multipart splitter and the response reader behind one converter,
 * handing each the registry or attachment list it needs. The registry is held by reference and
 * must outlive the converter.
 */
#include "service/SoapConverter.h"

#include "service/SoapRequest.h"
#include "service/SoapResponse.h"

std::string TOPToSoapDomConvert::MakeRequest(const TIntfMetaData& intf,
                                             const TIntfMethEntry& method,
                                             const TInvContext& context,
                                             const TSOAPHeaderList& outHeaders) {
    return BuildSoapRequest(registry_, intf, method, context, outHeaders);
}

// Attachments pile up across calls until ClearAttachments. The leading :: is needed because this
// method hides the free function.
void TOPToSoapDomConvert::SplitMultipartResponse(std::string_view response,
                                                 std::string_view boundary, std::string& envelope) {
    ::SplitMultipartResponse(response, boundary, envelope, attachments_);
}

void TOPToSoapDomConvert::ProcessResponse(std::string_view response, const TIntfMetaData& intf,
                                          const TIntfMethEntry& method, TInvContext& context) {
    ReadSoapResponse(response, registry_, intf, method, context);
}
