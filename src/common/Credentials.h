// How a send asks the person at the keyboard for credentials when the server (401) or a proxy
// (407) demands them. The window hands one to every send it makes; the command line and most
// tests hand none, and the demand then ends as an HTTP status failure.
#pragma once

#include <optional>
#include <string>

struct TCredentials {
    std::string UserName;
    std::string Password;
};

class ICredentialsProvider {
  public:
    virtual ~ICredentialsProvider() = default;
    // `address` is the service address, `realm` the realm the server named (may be empty).
    // std::nullopt means the user cancelled: the send ends silently with EAbort.
    virtual std::optional<TCredentials> AskCredentials(const std::string& address,
                                                       const std::string& realm, bool forProxy) = 0;
};
