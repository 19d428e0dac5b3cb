// The request of a call: one SOAP 1.1 RPC envelope with SOAP encoding, as UTF-8 bytes.
#pragma once

#include <string>

#include "service/IntfInfo.h"
#include "service/InvokeRegistry.h"

// Builds the request document of `method` with the values of `context`: the exact bytes to post,
// UTF-8 without a byte-order mark, on one line. Out parameters are never written. Character data
// escapes "&", "<" and ">"; CR, LF and tab go out as they stand. Raises Exception, before
// anything is sent, when an input text holds a character that XML 1.0 cannot carry (a control
// other than tab, LF, CR; U+FFFE; U+FFFF; a surrogate without its partner), naming it and its
// 1-based position, a surrogate pair counting as one character. Outbound SOAP headers are not
// supported: a non-empty `outHeaders` raises Exception instead of being dropped.
std::string BuildSoapRequest(const TInvokableClassRegistry& registry, const TIntfMetaData& intf,
                             const TIntfMethEntry& method, const TInvContext& context,
                             const TSOAPHeaderList& outHeaders);
