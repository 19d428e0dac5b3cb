// How a transport's connections are made and what they trust, apart from the address: the one
// set of options the handle's set-up takes for the connection, applied in one place
// (THTTPReqResp::ApplyConnectionOptions): what TLS verification trusts and the proxy. A client
// certificate with its key belongs here too.
#pragma once

#include <string>

struct TConnectionOptions {
    // Certificate authorities for https; empty for the system's trust store. Verification of the
    // peer and of its host name is always on, whatever is set here.
    std::string CAFile;

    // The proxy: "http://host:port", "https://..." or "socks5://...". Empty: the system's
    // settings, today the environment as libcurl reads it (http_proxy in lower case only;
    // https_proxy, all_proxy and no_proxy in either case). kDirect: no proxy at all, whatever the
    // environment says.
    std::string Proxy;
    static constexpr const char* kDirect = "direct";
    // Hosts reached without the proxy, in libcurl's NO_PROXY syntax (comma-separated names,
    // domains and addresses; "*" for all). Empty: the environment's no_proxy, if any.
    std::string ProxyBypass;
    // Signs in to the proxy when it asks (407), before anyone is asked for a password; the
    // scheme is the one the proxy offers. Empty user name: none given.
    std::string ProxyUserName;
    std::string ProxyPassword;
};
