// The converter of a proxy: it writes the request of a call and reads its response. The proxy
// reaches it through this narrow interface so that tests can follow the steps of a call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/IntfInfo.h"
#include "service/InvokeRegistry.h"
#include "service/MimeAttachmentHandler.h"

class ISoapConverter {
  public:
    virtual ~ISoapConverter() = default;
    virtual std::string MakeRequest(const TIntfMetaData& intf, const TIntfMethEntry& method,
                                    const TInvContext& context,
                                    const TSOAPHeaderList& outHeaders) = 0;
    // Copies the SOAP part of a multipart response into `envelope`.
    virtual void SplitMultipartResponse(std::string_view response, std::string_view boundary,
                                        std::string& envelope) = 0;
    virtual void ProcessResponse(std::string_view response, const TIntfMetaData& intf,
                                 const TIntfMethEntry& method, TInvContext& context) = 0;
    virtual void ClearAttachments() = 0;
};

class TOPToSoapDomConvert : public ISoapConverter {
  public:
    explicit TOPToSoapDomConvert(const TInvokableClassRegistry& registry = InvRegistry())
        : registry_(registry) {}
    std::string MakeRequest(const TIntfMetaData& intf, const TIntfMethEntry& method,
                            const TInvContext& context, const TSOAPHeaderList& outHeaders) override;
    void SplitMultipartResponse(std::string_view response, std::string_view boundary,
                                std::string& envelope) override;
    void ProcessResponse(std::string_view response, const TIntfMetaData& intf,
                         const TIntfMethEntry& method, TInvContext& context) override;
    void ClearAttachments() override { attachments_.clear(); }

  private:
    const TInvokableClassRegistry& registry_;
    std::vector<TSOAPAttachment> attachments_;
};
