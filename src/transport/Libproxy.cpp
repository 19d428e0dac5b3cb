#include "transport/Libproxy.h"

#include <dlfcn.h>

#include <cstdlib>

TLibproxy::TLibproxy() {
    // Its functions are declared here rather than taken from its header, which would tie the
    // build to a package that only the desktop's users need at run time.
    using TFactoryNew = void*();

    void* library = dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        failure_ = why ? why : "libproxy.so.1 could not be loaded";
        return;
    }
    auto* factoryNew = reinterpret_cast<TFactoryNew*>(dlsym(library, "px_proxy_factory_new"));
    getProxies_ = reinterpret_cast<TGetProxies*>(dlsym(library, "px_proxy_factory_get_proxies"));
    // Only in later releases of 0.4; before it, the list is freed entry by entry.
    freeProxies_ = reinterpret_cast<TFreeProxies*>(dlsym(library, "px_proxy_factory_free_proxies"));
    if (factoryNew == nullptr || getProxies_ == nullptr) {
        failure_ = "libproxy.so.1 lacks px_proxy_factory_new or px_proxy_factory_get_proxies";
        return;
    }
    factory_ = factoryNew();
    if (factory_ == nullptr) failure_ = "libproxy could not start";
}

TLibproxyAnswer TLibproxy::ProxiesFor(const std::string& url) {
    if (!failure_.empty()) return {.Proxies = {}, .Failure = failure_};
    char** proxies = getProxies_(factory_, url.c_str());
    if (proxies == nullptr) return {.Proxies = {}, .Failure = "libproxy gave no answer"};
    TLibproxyAnswer answer;
    for (char** entry = proxies; *entry != nullptr; ++entry) answer.Proxies.emplace_back(*entry);
    if (freeProxies_) {
        freeProxies_(proxies);
    } else {
        for (char** entry = proxies; *entry != nullptr; ++entry) std::free(*entry);
        std::free(proxies);
    }
    return answer;
}
