// The proxy of a remote interface: it binds to a registered interface, owns its converter and
// its transport, and turns a call into one exchange.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "service/IWebSrviTrg1.h"
#include "service/SoapConverter.h"
#include "transport/WebNode.h"

class THTTPRIO : public IWebSrviTrg, public std::enable_shared_from_this<THTTPRIO> {
  public:
    // Without arguments the proxy makes the real converter and transport.
    explicit THTTPRIO(std::unique_ptr<ISoapConverter> converter = nullptr,
                      std::unique_ptr<IWebNode> webNode = nullptr,
                      const TInvokableClassRegistry& registry = InvRegistry());

    // The reference for the interface `iid`, which binds the proxy to it on the first request;
    // nullptr when the interface is not registered or the proxy is bound to another one.
    std::shared_ptr<IWebSrviTrg> QueryInterface(std::string_view iid);

    // Sets the transport's address (checked and split at once).
    void SetURL(const std::string& address);

    int32_t ExecuteTrigger(std::u16string_view AInputText, WideString& AErrorText) override;

  private:
    std::unique_ptr<ISoapConverter> converter_;
    std::unique_ptr<IWebNode> webNode_;
    const TInvokableClassRegistry& registry_;
    const TIntfMetaData* boundInterface_ = nullptr;
    TSOAPHeaderList outHeaders_;
};
