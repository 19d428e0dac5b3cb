// How a transport's connections are made and what they trust, apart from the address: the one
// set of options the handle's set-up takes for the connection, applied in one place
// (THTTPReqResp::ApplyConnectionOptions): the proxy, what TLS verification trusts and the client
// certificate the service may demand.
#pragma once

#include <memory>
#include <string>

class TTlsFilesOnce;

// The form of a client certificate file.
enum class TCertificateType {
    Detect,  // told apart by content: PEM text, else PKCS#12
    PEM,     // a certificate, and its key unless a key file of its own is given
    P12,     // PKCS#12 (.p12, .pfx): certificate and key in one file
};

// Where the proxy of a send came from.
enum class TProxySource {
    None,          // no proxy anywhere: the send goes direct
    CommandLine,   // quorvane-send's --proxy
    SettingsFile,  // Proxy of [Connection]
    Environment,   // http_proxy and its kin
    Desktop,       // the desktop's settings: a proxy set there
    DesktopPac,    // the desktop's settings: a PAC script's answer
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
    // Shared by the transports of one run, which then read the files above once for all their
    // sends (see TlsFileCheck.h); none: each transport reads them for itself.
    std::shared_ptr<TTlsFilesOnce> TlsFilesOnce = {};

    // The proxy: "http://host:port", "https://..." or "socks5://...". Empty: the system's
    // settings, the environment's, else the desktop's (see SystemProxy.h). kDirect: no proxy at
    // all, whatever the system says.
    std::string Proxy = {};
    static constexpr const char* kDirect = "direct";
    // Where Proxy was given, when it is: the settings file, or the command line over it.
    TProxySource ProxySource = TProxySource::SettingsFile;
    // Hosts reached without the proxy, in libcurl's NO_PROXY syntax (comma-separated names,
    // domains and addresses; "*" for all). Empty: the environment's no_proxy, if any.
    std::string ProxyBypass = {};
    // Signs in to the proxy when it asks (407), before anyone is asked for a password; the
    // scheme is the one the proxy offers. Empty user name: none given.
    std::string ProxyUserName = {};
    std::string ProxyPassword = {};

    bool operator==(const TConnectionOptions&) const = default;
};
