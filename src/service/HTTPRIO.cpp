#include "service/HTTPRIO.h"

#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"

namespace {

// Runs a clean-up on every way out of a scope, the normal one and an exception alike.
template <typename F>
class Finally {
  public:
    explicit Finally(F f) : f_(std::move(f)) {}
    ~Finally() { f_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

  private:
    F f_;
};

}  // namespace

THTTPRIO::THTTPRIO(std::unique_ptr<ISoapConverter> converter, std::unique_ptr<IWebNode> webNode,
                   const TInvokableClassRegistry& registry)
    : converter_(converter ? std::move(converter)
                           : std::make_unique<TOPToSoapDomConvert>(registry)),
      webNode_(webNode ? std::move(webNode) : std::make_unique<THTTPReqResp>()),
      registry_(registry) {}

std::shared_ptr<IWebSrviTrg> THTTPRIO::QueryInterface(std::string_view iid) {
    if (boundInterface_) {
        if (boundInterface_->IID == iid) return shared_from_this();
        return nullptr;
    }
    // Only IWebSrviTrg has type information in this program.
    const TIntfMetaData& info = IWebSrviTrgInfo();
    if (iid != info.IID || !registry_.IsRegistered(iid)) return nullptr;
    boundInterface_ = &info;
    // A registration records neither document style nor literal parameters, so every request is
    // RPC style with an operation element. The transport's SOAP action is set before each call:
    // nothing reads it before then.
    return shared_from_this();
}

void THTTPRIO::SetURL(const std::string& address) {
    webNode_->SetURL(address);
}

int32_t THTTPRIO::ExecuteTrigger(std::u16string_view AInputText, WideString& AErrorText) {
    if (!boundInterface_) throw Exception("Interface not supported");
    const TIntfMetaData& intf = *boundInterface_;
    const TIntfMethEntry& method = intf.Methods.at(0);

    TInvContext context;
    context.InValues = {AInputText, {}};
    context.OutTargets = {nullptr, &AErrorText};
    context.Result = 0;

    // Whatever happens from here on, the converter keeps no attachment of this call.
    Finally clearAttachments([this] { converter_->ClearAttachments(); });

    const std::string request = converter_->MakeRequest(intf, method, context, outHeaders_);
    webNode_->SetSOAPAction(
        registry_.GetActionURIOfInfo(intf, registry_.GetMethExternalName(intf, method.Name)));

    std::string response;
    // The body's share of a budget for answers held at once goes with the body, once the
    // outcome is made or the call has failed.
    Finally dropResponse([this, &response] {
        std::string().swap(response);
        webNode_->ResponseDropped();
    });
    {
        Finally clearOutHeaders([this] { outHeaders_.clear(); });
        webNode_->Execute(request, response);
    }

    std::string envelope;
    std::string_view soapPart = response;
    if (const std::string boundary = webNode_->MimeBoundary(); !boundary.empty()) {
        converter_->SplitMultipartResponse(response, boundary, envelope);
        soapPart = envelope;
    }
    converter_->ProcessResponse(soapPart, intf, method, context);
    return context.Result;
}
