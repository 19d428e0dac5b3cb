// The request of a call: one SOAP 1.1 RPC envelope with SOAP encoding, as UTF-8 bytes.
#pragma once

#include <string>

#include "service/IntfInfo.h"
#include "service/InvokeRegistry.h"

// Builds the request document of `method` with the values of `context`. Raises Exception when an
// input text holds a character that XML 1.0 cannot carry.
std::string BuildSoapRequest(const TInvokableClassRegistry& registry, const TIntfMetaData& intf,
                             const TIntfMethEntry& method, const TInvContext& context,
                             const TSOAPHeaderList& outHeaders);
