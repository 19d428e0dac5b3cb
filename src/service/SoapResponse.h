// The reading of a response: the result into the call context, the out parameter into the
// caller's variable, or the failure the response reports.
#pragma once

#include <string_view>

#include "service/IntfInfo.h"
#include "service/InvokeRegistry.h"

void ReadSoapResponse(std::string_view response, const TInvokableClassRegistry& registry,
                      const TIntfMetaData& intf, const TIntfMethEntry& method,
                      TInvContext& context);
