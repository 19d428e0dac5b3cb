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
    int Pos = 0;  // index among the interface's own methods
    std::vector<TIntfParamEntry> Params;
    std::string ResultType;  // e.g. "Integer"
};

struct TIntfMetaData {
    std::string Name;
    std::string UnitName;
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

// SOAP header entries of a call, as XML text. The system adds none and registers no header
// types, so both lists stay empty; they exist so that a call can empty them at the right steps.
using TSOAPHeaderList = std::vector<std::string>;
