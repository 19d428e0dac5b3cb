// How the transport asks the user for credentials when the server (401) or a proxy (407)
// demands them. The window installs a dialog; the command line and the tests install none, and
// the demand then ends as an HTTP status failure.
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
                                                       const std::string& realm,
                                                       bool forProxy) = 0;
};

// The provider every transport consults; nullptr (the default) for none. Not owned.
void SetCredentialsProvider(ICredentialsProvider* provider);
ICredentialsProvider* GetCredentialsProvider();
