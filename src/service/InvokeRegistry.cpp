/*
 * Keeps one entry per interface GUID, holding its namespace, optional SOAP action, return
 * parameter names and external name lists. RegisterInterface has to come first, because the other
 * registrations look the entry up and drop their data when it is missing. Lookups fall back to a
 * default or to the caller's own name. The mutex is not recursive, so public methods share the
 * unlocked helpers Find, FindName and ParamNames and must not call one another while holding it.
 */
#include "service/InvokeRegistry.h"

#include <algorithm>

#include "common/AsciiText.h"
#include "text/WideText.h"

namespace {

// Scans from the front, so the earliest of several names differing only in letter case is found.
// It is a template so that it serves both kinds of name list, const or not; a miss is the list's
// end().
template <typename Map>
auto FindName(Map& map, std::string_view name) {
    return std::find_if(map.begin(), map.end(),
                        [&](const auto& item) { return SameTextAscii(item.first, name); });
}

}  // namespace

// Takes no lock: the caller must hold lock_ for the call and for as long as it uses the pointer.
TInvokableClassRegistry::Entry* TInvokableClassRegistry::Find(std::string_view iid) {
    auto it = entries_.find(iid);
    return it == entries_.end() ? nullptr : &it->second;
}

const TInvokableClassRegistry::Entry* TInvokableClassRegistry::Find(std::string_view iid) const {
    auto it = entries_.find(iid);
    return it == entries_.end() ? nullptr : &it->second;
}

void TInvokableClassRegistry::RegisterInterface(const TIntfMetaData& info,
                                                std::u16string_view nameSpace) {
    Entry entry;
    entry.Namespace = nameSpace;
    std::lock_guard guard(lock_);
    // For a GUID already present, try_emplace leaves the old entry alone, including any action and
    // names added to it since.
    entries_.try_emplace(info.IID, std::move(entry));
}

void TInvokableClassRegistry::RegisterDefaultSOAPAction(const TIntfMetaData& info,
                                                        std::u16string_view action) {
    std::lock_guard guard(lock_);
    // Unlike the namespace, a later action replaces the earlier one.
    if (Entry* entry = Find(info.IID)) entry->SOAPAction = WideToNarrow(action);
}

void TInvokableClassRegistry::RegisterReturnParamNames(const TIntfMetaData& info,
                                                       std::string_view names) {
    std::lock_guard guard(lock_);
    if (Entry* entry = Find(info.IID)) entry->ReturnParamNames = names;
}

void TInvokableClassRegistry::RegisterExternalMethName(const TIntfMetaData& info,
                                                       std::string_view methName,
                                                       std::string_view extName) {
    std::lock_guard guard(lock_);
    // A repeated name is appended as well, but lookups stop at the earlier pair.
    if (Entry* entry = Find(info.IID)) entry->MethNameMap.emplace_back(methName, extName);
}

void TInvokableClassRegistry::RegisterExternalParamName(const TIntfMetaData& info,
                                                        std::string_view methName,
                                                        std::string_view paramName,
                                                        std::string_view extName) {
    std::lock_guard guard(lock_);
    Entry* entry = Find(info.IID);
    if (!entry) return;
    auto method = FindName(entry->ParamNameMap, methName);
    if (method == entry->ParamNameMap.end()) {
        // Inserting may reallocate the vector and invalidate the old iterator, so the returned
        // one, which points at the new element, takes its place.
        method = entry->ParamNameMap.insert(method, {std::string(methName), {}});
    }
    method->second.emplace_back(paramName, extName);
}

std::u16string TInvokableClassRegistry::GetNamespaceByGUID(std::string_view iid) const {
    std::lock_guard guard(lock_);
    const Entry* entry = Find(iid);
    // Returned as a copy, since the entry may be used only under the lock.
    return entry ? entry->Namespace : std::u16string();
}

// Accepts a null entry so that the result of Find can be passed straight in; the returned pointer
// also needs the lock held.
const TInvokableClassRegistry::NameMap* TInvokableClassRegistry::ParamNames(
    const Entry* entry, std::string_view methName) {
    if (!entry) return nullptr;
    const auto method = FindName(entry->ParamNameMap, methName);
    return method == entry->ParamNameMap.end() ? nullptr : &method->second;
}

std::string TInvokableClassRegistry::GetMethExternalName(const TIntfMetaData& info,
                                                         std::string_view methName) const {
    std::lock_guard guard(lock_);
    if (const Entry* entry = Find(info.IID)) {
        const auto ext = FindName(entry->MethNameMap, methName);
        if (ext != entry->MethNameMap.end()) return ext->second;
    }
    return std::string(methName);
}

std::string TInvokableClassRegistry::GetParamExternalName(const TIntfMetaData& info,
                                                          std::string_view methName,
                                                          std::string_view paramName) const {
    std::lock_guard guard(lock_);
    if (const NameMap* params = ParamNames(Find(info.IID), methName)) {
        const auto ext = FindName(*params, paramName);
        if (ext != params->end()) return ext->second;
    }
    return std::string(paramName);
}

std::string TInvokableClassRegistry::GetActionURIOfInfo(const TIntfMetaData& info,
                                                        std::string_view operationName) const {
    std::lock_guard guard(lock_);
    const Entry* entry = Find(info.IID);
    if (!entry) return {};
    // Tests whether an action was registered, not whether it has text: a registered empty action
    // is returned empty. With none, namespace "urn:x" and operation "Send" give "urn:x#Send".
    if (!entry->SOAPAction)
        return WideToNarrow(entry->Namespace) + "#" + std::string(operationName);
    std::string action = *entry->SOAPAction;
    static constexpr std::string_view kPlaceholder = "%operationName%";
    // An empty operation name leaves the placeholder in the action; otherwise
    // "urn:x/%operationName%" with "Send" becomes "urn:x/Send".
    if (!operationName.empty()) {
        if (const auto at = action.find(kPlaceholder); at != std::string::npos) {
            action.replace(at, kPlaceholder.size(), operationName);
        }
    }
    return action;
}

std::string TInvokableClassRegistry::GetReturnParamNames(const TIntfMetaData& info) const {
    std::lock_guard guard(lock_);
    const Entry* entry = Find(info.IID);
    return entry && entry->ReturnParamNames ? *entry->ReturnParamNames : "Result;Return";
}

bool TInvokableClassRegistry::IsRegistered(std::string_view iid) const {
    std::lock_guard guard(lock_);
    return Find(iid) != nullptr;
}

TInvokableClassRegistry& InvRegistry() {
    // A function-local static is initialised once even when threads race to the first call.
    static TInvokableClassRegistry registry;
    return registry;
}
