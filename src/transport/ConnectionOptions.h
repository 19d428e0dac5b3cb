// How a transport's connections are made and what they trust, apart from the address: the one
// set of options the handle's set-up takes for the connection. Today it holds what TLS
// verification trusts; the proxy, its bypass list, and a client certificate with its key belong
// here too, applied in the same place (ApplyConnectionOptions).
#pragma once

#include <string>

struct TConnectionOptions {
    // Certificate authorities for https; empty for the system's trust store. Verification of the
    // peer and of its host name is always on, whatever is set here.
    std::string CAFile;
};
