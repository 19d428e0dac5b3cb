// The desktop's keyring: a Secret Service on the session bus (GNOME Keyring, KWallet), where the
// window keeps the credentials that the user asked it to remember beyond this run. Handed to the
// window, so that tests can stand in for it. Used on the window's thread only.
#pragma once

#include <optional>
#include <string>

#include "common/Credentials.h"

class IKeyring {
  public:
    virtual ~IKeyring() = default;
    // Whether a keyring answers. Asked on first need; the answer then stands for the window.
    virtual bool Available() = 0;
    // What is stored under `key`; std::nullopt when nothing is, or the keyring cannot say.
    virtual std::optional<TCredentials> Read(const std::string& key) = 0;
    // Both go on in the background; a failure is reported on standard error, without a secret.
    virtual void Store(const std::string& key, const TCredentials& credentials) = 0;
    virtual void Delete(const std::string& key) = 0;
};

// The Secret Service through QtKeychain, never with its fallback to a plain settings file.
class TSecretServiceKeyring : public IKeyring {
  public:
    bool Available() override;
    std::optional<TCredentials> Read(const std::string& key) override;
    void Store(const std::string& key, const TCredentials& credentials) override;
    void Delete(const std::string& key) override;

  private:
    std::optional<bool> available_;
};
