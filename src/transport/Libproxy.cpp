#include "transport/Libproxy.h"

#include <dlfcn.h>

#include <cstdlib>

TLibproxyAnswer AskLibproxy(const std::string& url) {
    // Its functions are declared here rather than taken from its header, which would tie the
    // build to a package that only the desktop's users need at run time.
    using TFactoryNew = void*();
    using TGetProxies = char**(void*, const char*);
    using TFreeProxies = void(char**);

    void* library = dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return {.Proxies = {}, .Failure = why ? why : "libproxy.so.1 could not be loaded"};
    }
    auto* factoryNew = reinterpret_cast<TFactoryNew*>(dlsym(library, "px_proxy_factory_new"));
    auto* getProxies =
        reinterpret_cast<TGetProxies*>(dlsym(library, "px_proxy_factory_get_proxies"));
    // Only in later releases of 0.4; before it, the list is freed entry by entry.
    auto* freeProxies =
        reinterpret_cast<TFreeProxies*>(dlsym(library, "px_proxy_factory_free_proxies"));
    if (factoryNew == nullptr || getProxies == nullptr) {
        return {
            .Proxies = {},
            .Failure = "libproxy.so.1 lacks px_proxy_factory_new or px_proxy_factory_get_proxies"};
    }
    void* factory = factoryNew();
    if (factory == nullptr) return {.Proxies = {}, .Failure = "libproxy could not start"};
    char** proxies = getProxies(factory, url.c_str());
    if (proxies == nullptr) return {.Proxies = {}, .Failure = "libproxy gave no answer"};
    TLibproxyAnswer answer;
    for (char** entry = proxies; *entry != nullptr; ++entry) answer.Proxies.emplace_back(*entry);
    if (freeProxies) {
        freeProxies(proxies);
    } else {
        for (char** entry = proxies; *entry != nullptr; ++entry) std::free(*entry);
        std::free(proxies);
    }
    // The factory and the library are left to the process's end, a moment away: libproxy's
    // plugins may run threads of their own that its tear-down would have to meet.
    return answer;
}
