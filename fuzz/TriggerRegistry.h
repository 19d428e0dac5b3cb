// The registry every fuzz target of the SOAP layer reads: IWebSrviTrg registered as the programs
// register it, in a registry of the target's own that lives as long as the process.
#pragma once

#include "service/IWebSrviTrg1.h"
#include "service/InvokeRegistry.h"

inline const TInvokableClassRegistry& TriggerRegistry() {
    static TInvokableClassRegistry* registry = [] {
        auto* r = new TInvokableClassRegistry;
        RegisterIWebSrviTrg(*r);
        return r;
    }();
    return *registry;
}
