// The process-wide table of registered service interfaces, filled at start-up and read during
// every call. Every registration and lookup runs under the registry's own lock.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/IntfInfo.h"

class TInvokableClassRegistry {
  public:
    // A second registration of the same interface changes nothing.
    void RegisterInterface(const TIntfMetaData& info, std::u16string_view nameSpace);
    // These two do nothing for an interface that is not registered.
    void RegisterDefaultSOAPAction(const TIntfMetaData& info, std::u16string_view action);
    void RegisterReturnParamNames(const TIntfMetaData& info, std::string_view names);
    // External names for methods and parameters. The program registers none, but every name a
    // request, a SOAP action or a response uses is looked up here, so that an operation a
    // service names differently can be reached; tests register names to hold that to account.
    void RegisterExternalMethName(const TIntfMetaData& info, std::string_view methName,
                                  std::string_view extName);
    void RegisterExternalParamName(const TIntfMetaData& info, std::string_view methName,
                                   std::string_view paramName, std::string_view extName);

    // Empty for an unregistered interface.
    std::u16string GetNamespaceByGUID(std::string_view iid) const;
    // Method and parameter names are matched without regard to letter case; a name without an
    // external name is its own.
    std::string GetMethExternalName(const TIntfMetaData& info, std::string_view methName) const;
    std::string GetParamExternalName(const TIntfMetaData& info, std::string_view methName,
                                     std::string_view paramName) const;
    // The SOAP action of an operation: the default action with its first "%operationName%"
    // replaced, else namespace "#" operation; empty for an unregistered interface.
    std::string GetActionURIOfInfo(const TIntfMetaData& info, std::string_view operationName) const;
    // "Result;Return" when the interface registered none.
    std::string GetReturnParamNames(const TIntfMetaData& info) const;
    bool IsRegistered(std::string_view iid) const;

  private:
    // (name, external name) pairs; the first registration of a name wins.
    using NameMap = std::vector<std::pair<std::string, std::string>>;
    struct Entry {
        std::u16string Namespace;
        std::optional<std::string> SOAPAction;  // the default action, as UTF-8
        std::optional<std::string> ReturnParamNames;
        NameMap MethNameMap;
        // method name -> its parameters' names, one list a method whatever its letter case
        std::vector<std::pair<std::string, NameMap>> ParamNameMap;
    };
    Entry* Find(std::string_view iid);
    const Entry* Find(std::string_view iid) const;
    // The parameter names registered for a method, or null.
    static const NameMap* ParamNames(const Entry* entry, std::string_view methName);

    mutable std::mutex lock_;
    std::map<std::string, Entry, std::less<>> entries_;  // by GUID
};

// The one registry of the process, created on first use.
TInvokableClassRegistry& InvRegistry();
