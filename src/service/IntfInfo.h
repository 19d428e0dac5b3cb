// Type information of an invokable interface and the per-call data that travels with a call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TParamFlag { In, Out };

struct TIntfParamEntry {
    std::string Name;
    TParamFlag Flag = TParamFlag::In;
    std::string TypeName;  // declared type, e.g. "WideString"
};

struct TIntfMethEntry {
    std::string Name;
    std::vector<TIntfParamEntry> Params;
};

struct TIntfMetaData {
    std::string Name;
    std::string IID;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    std::vector<TIntfMethEntry> Methods;
};

// The values of one call. One slot per parameter of the method, in declaration order: an input
// parameter has its text in InValues, an out parameter the caller's variable in OutTargets.
struct TInvContext {
    std::vector<std::u16string_view> InValues;
    std::vector<std::u16string*> OutTargets;
    int32_t Result = 0;
};

// SOAP header entries that a request carries, as XML text. The system adds none, so the list
// stays empty; the proxy still empties it after every exchange.
using TSOAPHeaderList = std::vector<std::string>;
