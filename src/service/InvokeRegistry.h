// The process-wide table of registered service interfaces, filled at start-up and read during
// every call. Every registration and lookup runs under the registry's own lock.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/IntfInfo.h"

enum TIntfInvokeOption : unsigned {
    ioHasNamespace = 1u << 0,
    ioHasDefaultSOAPAction = 1u << 1,
    ioHasReturnParamNames = 1u << 2,
    ioDocument = 1u << 3,
    ioLiteral = 1u << 4,
    ioHasAllSOAPActions = 1u << 5,
    ioHasUDDIInfo = 1u << 6,
};
using TIntfInvokeOptions = unsigned;

// The names a request of one method is written with: views into the registry, or into the
// method entry asked about, valid while both live.
struct TOperationNames {
    std::string_view Name;       // the method's external name
    std::string_view Namespace;  // the interface's namespace as UTF-8; empty when unregistered
};

class TInvokableClassRegistry {
public:
    void RegisterInterface(const TIntfMetaData& info, std::u16string_view nameSpace,
                           std::u16string_view wsdlEncoding, std::string_view doc = {},
                           std::u16string_view extName = {});
    void RegisterDefaultSOAPAction(const TIntfMetaData& info, std::u16string_view action);
    void RegisterReturnParamNames(const TIntfMetaData& info, std::string_view names);
    // External names for methods and parameters; the system registers none.
    void RegisterExternalMethName(const TIntfMetaData& info, std::string_view methName,
                                  std::string_view extName);
    void RegisterExternalParamName(const TIntfMetaData& info, std::string_view methName,
                                   std::string_view paramName, std::string_view extName);

    std::u16string GetNamespaceByGUID(std::string_view iid) const;
    std::string GetMethExternalName(const TIntfMetaData& info, std::string_view methName) const;
    std::string GetParamExternalName(const TIntfMetaData& info, std::string_view methName,
                                     std::string_view paramName) const;
    // What GetMethExternalName, GetNamespaceByGUID and GetParamExternalName give for `method`
    // and each of its parameters, read in one lookup under one lock: a request is written from
    // it. paramNames has one slot a parameter; paramNames[i] receives the external name of
    // method.Params[i]. Raises Exception when the slots do not match the parameters. The views
    // stay valid while the registry and `method` live, whatever is registered meanwhile: a
    // registered text is never changed or removed.
    TOperationNames GetOperationNames(const TIntfMetaData& info, const TIntfMethEntry& method,
                                      std::span<std::string_view> paramNames) const;
    // The SOAP action of an operation: the default action with its first "%operationName%"
    // replaced, else namespace "#" operation; empty for an unregistered interface.
    std::string GetActionURIOfInfo(const TIntfMetaData& info, std::string_view operationName,
                                   int methodIndex) const;
    // "Result;Return" when the interface registered none.
    std::string GetReturnParamNames(const TIntfMetaData& info) const;
    TIntfInvokeOptions GetIntfInvokeOptions(std::string_view iid) const;
    bool IsRegistered(std::string_view iid) const;

private:
    struct Entry {
        std::string Name;
        std::string UnitName;
        std::string IID;
        const TIntfMetaData* Info = nullptr;
        std::u16string Namespace;
        std::string NarrowNamespace;  // Namespace as UTF-8, for every request written
        std::u16string WSDLEncoding;
        std::string Documentation;
        std::u16string ExtName;
        std::string SOAPAction;
        std::string ReturnParamNames;
        // Name maps only grow, in containers that never move what they hold, so that views
        // handed out stay valid.
        std::deque<std::pair<std::string, std::string>> MethNameMap;
        // method name -> (parameter name, external name)
        std::deque<std::pair<std::string, std::deque<std::pair<std::string, std::string>>>>
            ParamNameMap;
        TIntfInvokeOptions Options = 0;
    };
    Entry* Find(std::string_view iid);
    const Entry* Find(std::string_view iid) const;
    static std::string_view MethExternalName(const Entry* entry, std::string_view methName);
    using ParamNameList = std::deque<std::pair<std::string, std::string>>;
    // The parameter names registered for a method, or null.
    static const ParamNameList* ParamNames(const Entry* entry, std::string_view methName);
    static std::string_view ParamExternalName(const ParamNameList* params,
                                              std::string_view paramName);

    mutable std::mutex lock_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// The one registry of the process, created on first use.
TInvokableClassRegistry& InvRegistry();
