// How a transport's connections are made and what they trust, apart from the address: the one
// set of options the handle's set-up takes for the connection, applied in one place
// (THTTPReqResp::ApplyConnectionOptions). Today it holds what TLS verification trusts. A client
// certificate with its key belongs here too, and so does the proxy, which for now is still set
// from the transport's own Proxy and ProxyByPass with the request's options.
#pragma once

#include <string>

struct TConnectionOptions {
    // Certificate authorities for https; empty for the system's trust store. Verification of the
    // peer and of its host name is always on, whatever is set here.
    std::string CAFile;
};
