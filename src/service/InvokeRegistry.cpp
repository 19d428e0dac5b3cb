#include "service/InvokeRegistry.h"

#include <algorithm>

#include "common/AsciiText.h"
#include "common/Exceptions.h"
#include "text/WideText.h"

TInvokableClassRegistry::Entry* TInvokableClassRegistry::Find(std::string_view iid) {
    auto it = entries_.find(iid);
    return it == entries_.end() ? nullptr : &it->second;
}

const TInvokableClassRegistry::Entry* TInvokableClassRegistry::Find(std::string_view iid) const {
    auto it = entries_.find(iid);
    return it == entries_.end() ? nullptr : &it->second;
}

void TInvokableClassRegistry::RegisterInterface(const TIntfMetaData& info,
                                                std::u16string_view nameSpace,
                                                std::u16string_view wsdlEncoding,
                                                std::string_view doc,
                                                std::u16string_view extName) {
    std::lock_guard guard(lock_);
    if (Find(info.IID)) return;  // a second registration changes nothing
    Entry entry;
    entry.Name = info.Name;
    entry.UnitName = info.UnitName;
    entry.IID = info.IID;
    entry.Info = &info;
    entry.Namespace = nameSpace;
    entry.NarrowNamespace = WideToNarrow(nameSpace);
    entry.WSDLEncoding = wsdlEncoding;
    entry.Documentation = doc;
    entry.ExtName = extName;
    if (!nameSpace.empty()) entry.Options |= ioHasNamespace;
    entries_.emplace(info.IID, std::move(entry));
}

void TInvokableClassRegistry::RegisterDefaultSOAPAction(const TIntfMetaData& info,
                                                        std::u16string_view action) {
    std::lock_guard guard(lock_);
    if (Entry* entry = Find(info.IID)) {
        entry->SOAPAction = WideToNarrow(action);
        entry->Options |= ioHasDefaultSOAPAction;
    }
}

void TInvokableClassRegistry::RegisterReturnParamNames(const TIntfMetaData& info,
                                                       std::string_view names) {
    std::lock_guard guard(lock_);
    if (Entry* entry = Find(info.IID)) {
        entry->ReturnParamNames = names;
        entry->Options |= ioHasReturnParamNames;
    }
}

void TInvokableClassRegistry::RegisterExternalMethName(const TIntfMetaData& info,
                                                       std::string_view methName,
                                                       std::string_view extName) {
    std::lock_guard guard(lock_);
    if (Entry* entry = Find(info.IID)) entry->MethNameMap.emplace_back(methName, extName);
}

void TInvokableClassRegistry::RegisterExternalParamName(const TIntfMetaData& info,
                                                        std::string_view methName,
                                                        std::string_view paramName,
                                                        std::string_view extName) {
    std::lock_guard guard(lock_);
    Entry* entry = Find(info.IID);
    if (!entry) return;
    auto method = std::find_if(entry->ParamNameMap.begin(), entry->ParamNameMap.end(),
                               [&](const auto& m) { return SameTextAscii(m.first, methName); });
    if (method == entry->ParamNameMap.end()) {
        entry->ParamNameMap.push_back({std::string(methName), {}});
        method = entry->ParamNameMap.end() - 1;
    }
    method->second.emplace_back(paramName, extName);
}

std::u16string TInvokableClassRegistry::GetNamespaceByGUID(std::string_view iid) const {
    std::lock_guard guard(lock_);
    const Entry* entry = Find(iid);
    return entry ? entry->Namespace : std::u16string();
}

std::string_view TInvokableClassRegistry::MethExternalName(const Entry* entry,
                                                          std::string_view methName) {
    if (entry) {
        for (const auto& [name, ext] : entry->MethNameMap) {
            if (SameTextAscii(name, methName)) return ext;
        }
    }
    return methName;
}

const TInvokableClassRegistry::ParamNameList* TInvokableClassRegistry::ParamNames(
    const Entry* entry, std::string_view methName) {
    if (!entry) return nullptr;
    // Registration keeps one list a method, whatever the letter case it was named with.
    for (const auto& [method, params] : entry->ParamNameMap) {
        if (SameTextAscii(method, methName)) return &params;
    }
    return nullptr;
}

std::string_view TInvokableClassRegistry::ParamExternalName(const ParamNameList* params,
                                                           std::string_view paramName) {
    if (params) {
        for (const auto& [name, ext] : *params) {
            if (SameTextAscii(name, paramName)) return ext;
        }
    }
    return paramName;
}

std::string TInvokableClassRegistry::GetMethExternalName(const TIntfMetaData& info,
                                                         std::string_view methName) const {
    std::lock_guard guard(lock_);
    return std::string(MethExternalName(Find(info.IID), methName));
}

std::string TInvokableClassRegistry::GetParamExternalName(const TIntfMetaData& info,
                                                          std::string_view methName,
                                                          std::string_view paramName) const {
    std::lock_guard guard(lock_);
    return std::string(ParamExternalName(ParamNames(Find(info.IID), methName), paramName));
}

TOperationNames TInvokableClassRegistry::GetOperationNames(const TIntfMetaData& info,
                                                           const TIntfMethEntry& method,
                                                           std::span<std::string_view> paramNames) const {
    if (paramNames.size() != method.Params.size()) {
        throw Exception("The names of " + std::to_string(method.Params.size()) +
                        " parameters of " + method.Name + " were asked into " +
                        std::to_string(paramNames.size()) + " slots");
    }
    std::lock_guard guard(lock_);
    const Entry* entry = Find(info.IID);
    TOperationNames names;
    names.Name = MethExternalName(entry, method.Name);
    if (entry) names.Namespace = entry->NarrowNamespace;
    const auto* params = ParamNames(entry, method.Name);
    for (size_t i = 0; i < paramNames.size(); ++i) {
        paramNames[i] = ParamExternalName(params, method.Params[i].Name);
    }
    return names;
}

std::string TInvokableClassRegistry::GetActionURIOfInfo(const TIntfMetaData& info,
                                                        std::string_view operationName,
                                                        int /*methodIndex*/) const {
    std::lock_guard guard(lock_);
    const Entry* entry = Find(info.IID);
    if (!entry) return {};
    if (entry->Options & ioHasDefaultSOAPAction) {
        std::string action = entry->SOAPAction;
        static constexpr std::string_view kPlaceholder = "%operationName%";
        if (!operationName.empty()) {
            if (const auto at = action.find(kPlaceholder); at != std::string::npos) {
                action.replace(at, kPlaceholder.size(), operationName);
            }
        }
        return action;
    }
    return entry->NarrowNamespace + "#" + std::string(operationName);
}

std::string TInvokableClassRegistry::GetReturnParamNames(const TIntfMetaData& info) const {
    std::lock_guard guard(lock_);
    const Entry* entry = Find(info.IID);
    if (entry && (entry->Options & ioHasReturnParamNames)) return entry->ReturnParamNames;
    return "Result;Return";
}

TIntfInvokeOptions TInvokableClassRegistry::GetIntfInvokeOptions(std::string_view iid) const {
    std::lock_guard guard(lock_);
    const Entry* entry = Find(iid);
    return entry ? entry->Options : 0;
}

bool TInvokableClassRegistry::IsRegistered(std::string_view iid) const {
    std::lock_guard guard(lock_);
    return Find(iid) != nullptr;
}

TInvokableClassRegistry& InvRegistry() {
    static TInvokableClassRegistry registry;
    return registry;
}
