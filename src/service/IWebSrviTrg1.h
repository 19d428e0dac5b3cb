// The one remote operation of the system: ExecuteTrigger of IWebSrviTrg, its registration and
// the factory that makes a proxy bound to an address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "service/IntfInfo.h"
#include "service/InvokeRegistry.h"
#include "text/WideText.h"

class THTTPRIO;

class IWebSrviTrg {
  public:
    virtual ~IWebSrviTrg() = default;
    // Sends AInputText; returns the trigger result (0 is success) and the service's error text
    // in AErrorText, which the caller hands in empty.
    virtual int32_t ExecuteTrigger(std::u16string_view AInputText, WideString& AErrorText) = 0;
};

// Where the factory sends a call when it is given an empty address.
inline constexpr const char* kDefaultSoapEndpoint = "http://localhost:56422/soap/IWebSrviTrg";

// The type information of IWebSrviTrg.
const TIntfMetaData& IWebSrviTrgInfo();

// Registers IWebSrviTrg (namespace, SOAP action, return name) in `registry`. The process
// registry gets it once, before main, in every program that links the proxy; tests register it
// in registries of their own.
void RegisterIWebSrviTrg(TInvokableClassRegistry& registry);

// A proxy bound to `address` (the SOAP endpoint default when it is empty). The WSDL route is not
// built: useWSDL true fails. `httpRio` binds a given proxy instead of a new one.
std::shared_ptr<IWebSrviTrg> GetTriggerService(bool useWSDL = false,
                                               const std::string& address = "",
                                               std::shared_ptr<THTTPRIO> httpRio = nullptr);
