// The desktop's proxy settings read by a program of their own, quorvane-proxy-lookup, one run a
// question. libproxy runs a PAC script in the process that asks, and nothing stops a script that
// never returns; a program can be killed. So a send waits for the answer only as long as its time
// limits allow and a cancel wakes it at once, and the program is killed then: no thread is left
// behind to burn the processor or to meet the process's end inside libproxy. A program, not a
// fork: a forked copy of a process that runs threads (Qt's, libcurl's resolver) must not call into
// GLib or D-Bus, as libproxy does, before it has executed a program afresh.
#pragma once

#include <string>

#include "transport/SystemProxy.h"

class TDesktopProxyProcess final : public IDesktopProxies {
  public:
    // Runs `program` with the address as its one argument; `sources` tells whether the answer
    // comes from a PAC script.
    TDesktopProxyProcess(std::string program, const TSystemProxySources& sources)
        : program_(std::move(program)), sources_(sources) {}

    TDesktopProxyAnswer ProxiesFor(const std::string& url, const TDesktopProxyWait& wait) override;

  private:
    const std::string program_;
    const TSystemProxySources& sources_;
};

// quorvane-proxy-lookup beside the running program (the build's folder, or an install that keeps
// them together), else in the install's folder for such helpers.
std::string ProxyLookupProgram();
