/*
 * Keeps one description of the interface, which the registration enters in a registry and the
 * factory has a proxy look up by IID; a proxy whose registry lacks the entry is refused.
 */
#include "service/IWebSrviTrg1.h"

#include "common/Exceptions.h"
#include "service/HTTPRIO.h"

const TIntfMetaData& IWebSrviTrgInfo() {
    // Built on the first call, so the registration before main finds it complete; a bound proxy
    // keeps a pointer to it.
    static const TIntfMetaData info{
        "IWebSrviTrg",
        "{43C3F380-CEFB-E78F-865A-8ECDCC05C037}",
        {TIntfMethEntry{"ExecuteTrigger",
                        {{"AInputText", TParamFlag::In, "WideString"},
                         {"AErrorText", TParamFlag::Out, "WideString"}}}}};
    return info;
}

void RegisterIWebSrviTrg(TInvokableClassRegistry& registry) {
    const TIntfMetaData& info = IWebSrviTrgInfo();
    registry.RegisterInterface(info, u"WEBSRVISERTRG");
    registry.RegisterDefaultSOAPAction(info, u"WEBSRVISERTRG#ExecuteTrigger");
    registry.RegisterReturnParamNames(info, "return");
}

namespace {
// The registration runs before main, ahead of any window; this file is always linked in because
// every program calls GetTriggerService.
const bool registered = (RegisterIWebSrviTrg(InvRegistry()), true);
}  // namespace

std::shared_ptr<IWebSrviTrg> GetTriggerService(bool useWSDL, const std::string& address,
                                               std::shared_ptr<THTTPRIO> httpRio) {
    if (useWSDL) throw Exception("Loading a service description (WSDL) is not supported");
    const std::string endpoint = address.empty() ? kDefaultSoapEndpoint : address;
    std::shared_ptr<THTTPRIO> rio = httpRio ? std::move(httpRio) : std::make_shared<THTTPRIO>();
    std::shared_ptr<IWebSrviTrg> service = rio->QueryInterface(IWebSrviTrgInfo().IID);
    if (!service) throw Exception("Interface not supported");
    // Set only after the binding, so a given proxy that is refused keeps its former address.
    rio->SetURL(endpoint);
    return service;
}
