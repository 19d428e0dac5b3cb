// The files of the TLS options read ahead of connecting, the only time they are read. libcurl's
// errors seldom say which file was at fault; read here, a file that cannot serve fails the send
// before a byte goes out, with a message that names it, and libcurl is given the bytes read.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/Exceptions.h"
#include "transport/ConnectionOptions.h"

// An encrypted key or PKCS#12 file that no passphrase was given for (Missing), or that the one
// given does not open. Told apart from a file that cannot serve at all, so that a caller may ask
// for the passphrase.
class ETlsPassphraseError : public ESOAPHTTPException {
  public:
    ETlsPassphraseError(std::string message, std::string fileName, bool missing)
        : ESOAPHTTPException(std::move(message)),
          fileName_(std::move(fileName)),
          missing_(missing) {}
    const std::string& FileName() const noexcept { return fileName_; }
    bool Missing() const noexcept { return missing_; }

  private:
    std::string fileName_;
    bool missing_;
};

// The files as read, for libcurl to use these very bytes: a file read a second time might be a
// pipe that has nothing left, or one changed since it was checked. Each is empty when not given.
struct TCheckedTlsFiles {
    std::string Authorities;  // the CA file
    std::string ClientCertificate;
    // The form of the client certificate, read by content when its type is Detect: PEM or P12
    // when one is given.
    TCertificateType ClientCertificateType = TCertificateType::Detect;
    // The key of a PEM certificate: its key file, or the certificate file itself when the key is
    // in it. Empty for PKCS#12, which holds its own.
    std::string ClientKey;
};

// Reads each file once: the CA file (at least one PEM certificate), and the client certificate
// with its key (opened with the passphrase; the key must belong to the certificate). A FIFO
// without a writer reads as empty rather than being waited for; a folder or a device is refused.
// Raises ESOAPHTTPException with a message naming the file that fails; ETlsPassphraseError for
// a passphrase missing or wrong. With options.TlsFilesOnce, the files are read by the first
// call of the run alone, and every call gets what that one got.
TCheckedTlsFiles CheckTlsFiles(const TConnectionOptions& options);

// The TLS files of one run, read once for all its sends: a pipe given as a file (`--cacert
// <(cat ca.pem)`) yields its bytes to one reader only, while sends in parallel each have a
// transport of their own. The first send that needs them reads them; a failure to read them is
// kept as well, and fails every send the same way. For one set of options, shared by the run.
class TTlsFilesOnce {
  public:
    TCheckedTlsFiles Check(const TConnectionOptions& options);

  private:
    std::mutex lock_;
    bool read_ = false;
    TCheckedTlsFiles files_;
    std::optional<ETlsPassphraseError> passphraseFailure_;
    std::optional<ESOAPHTTPException> failure_;
};
