// libproxy 0.4 asked in this process: what the proxy look-up program runs. libproxy reads the
// desktop's settings and runs a PAC script inside the caller, where nothing can stop a script that
// never returns; the send itself therefore asks it only through that program (DesktopProxyProcess).
#pragma once

#include <string>
#include <vector>

struct TLibproxyAnswer {
    // libproxy's list, best first: "direct://", "http://host:port", "socks5://host:port", ...
    std::vector<std::string> Proxies = {};
    // Why there is no list; empty when there is one.
    std::string Failure = {};
};

// libproxy.so.1 loaded and its factory made once, then asked for any number of addresses: loading
// it and its plugins is what a look-up costs, the question itself is quick.
class TLibproxy {
  public:
    TLibproxy();
    TLibproxy(const TLibproxy&) = delete;
    TLibproxy& operator=(const TLibproxy&) = delete;
    // The factory and the library are left to the process's end: libproxy's plugins may run
    // threads of their own that its tear-down would have to meet.
    ~TLibproxy() = default;

    TLibproxyAnswer ProxiesFor(const std::string& url);

  private:
    using TGetProxies = char**(void*, const char*);
    using TFreeProxies = void(char**);

    void* factory_ = nullptr;
    TGetProxies* getProxies_ = nullptr;
    TFreeProxies* freeProxies_ = nullptr;
    // Why libproxy cannot be asked; empty when it can.
    std::string failure_;
};
