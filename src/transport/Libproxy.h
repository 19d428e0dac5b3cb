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

// Loads libproxy.so.1 and asks it once for `url`.
TLibproxyAnswer AskLibproxy(const std::string& url);
