// The credentials that worked in this window, kept until it closes so that the user is asked once
// per service and realm, not at every send. No Qt: sends read it on their worker thread while the
// window's thread may write it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/Credentials.h"

// An answer to a demand, and whether it belongs in the desktop's keyring: the user asked for it
// to be kept there, or it was read from there.
struct TCredentialsAnswer {
    TCredentials Credentials;
    bool InKeyring = false;
};

// What the answers to `question` are kept under: the side that asked (the service or the proxy
// on the way to it), the service's scheme, host and port, and the realm. Also the name of the
// keyring entry, so that it reads plainly there.
std::string CredentialsKeyOf(const TCredentialsQuestion& question);

class TCredentialsMemory {
  public:
    std::optional<TCredentialsAnswer> Find(const std::string& key) const;
    void Remember(const std::string& key, TCredentialsAnswer answer);
    void Forget(const std::string& key);

  private:
    mutable std::mutex lock_;
    std::map<std::string, TCredentialsAnswer> answers_;
};
