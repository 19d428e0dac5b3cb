// How a transport's connections are made and what they trust, apart from the address: the one
// set of options the handle's set-up takes for the connection, applied in one place
// (THTTPReqResp::ApplyConnectionOptions). It holds what TLS verification trusts and the client
// certificate the service may demand. The proxy belongs here too; for now it is still set from
// the transport's own Proxy and ProxyByPass with the request's options.
#pragma once

#include <string>

// The form of a client certificate file.
enum class TCertificateType {
    Detect,  // told apart by content: PEM text, else PKCS#12
    PEM,     // a certificate, and its key unless a key file of its own is given
    P12,     // PKCS#12 (.p12, .pfx): certificate and key in one file
};

struct TConnectionOptions {
    // Certificate authorities for https (PEM); empty for the system's trust store. A file given
    // here replaces that store, as curl's --cacert does. Verification of the peer and of its
    // host name is always on, whatever is set here.
    std::string CAFile = {};
    // The certificate offered when the service asks for one; empty for none.
    std::string ClientCertificate = {};
    TCertificateType ClientCertificateType = TCertificateType::Detect;
    // The PEM key of a PEM certificate when it is a file of its own; empty: in the certificate's
    // file.
    std::string ClientKey = {};
    // Opens the key or the PKCS#12 file; empty for one that is not encrypted. Never stored.
    std::string Passphrase = {};

    bool operator==(const TConnectionOptions&) const = default;
};
