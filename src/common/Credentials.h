// How a send asks the person at the keyboard for credentials when the server (401) or a proxy
// (407) demands them. The window hands one to every send it makes; the command line and most
// tests hand none, and the demand then ends as an HTTP status failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TCredentials {
    std::string UserName;
    std::string Password;
};

// What the prompt tells the user about the demand it answers.
struct TCredentialsQuestion {
    std::string Address;  // the service address
    std::string Host;     // the service's host, as in the address
    std::string Realm;    // as the server or proxy named it; empty when it named none
    std::string Scheme;   // the scheme the credentials go out with: "Basic", "Digest", "NTLM"
    bool ForProxy = false;
    // With Host, which service the credentials are for: "http" or "https", and the port, as the
    // address gives them or by default. A prompt that remembers answers keys them by these.
    std::string AddressScheme{};
    uint16_t Port = 0;
    // For a proxy's demand: the proxy as the connection options name it, a password in it
    // masked; empty when libcurl took it from the environment.
    std::string Proxy{};
    // Credentials given for this side earlier in the same exchange were refused.
    bool Refused = false;
};

class ICredentialsProvider {
  public:
    virtual ~ICredentialsProvider() = default;
    // std::nullopt means the user cancelled: the send ends silently with EAbort.
    virtual std::optional<TCredentials> AskCredentials(const TCredentialsQuestion& question) = 0;
    // Whether a demand is put to AskCredentials at all; when not, it fails the send with its
    // status, as without a provider. `refused`: credentials given earlier in the same exchange
    // were refused. The window's prompt answers every demand, so that a mistyped password can
    // be corrected.
    virtual bool Answers(bool forProxy, bool refused) const {
        (void)forProxy;
        (void)refused;
        return true;
    }
    // The credentials last answered to `question` went through: the next answer from that side
    // was no demand. Called on the send's thread, at most once per answer.
    virtual void CredentialsWorked(const TCredentialsQuestion& question) { (void)question; }
};
