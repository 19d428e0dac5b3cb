// The files of the TLS options read ahead of connecting. libcurl reads them only once it has
// connected, and its errors then seldom say which file was at fault; read here first, a file that
// cannot serve fails the send before a byte goes out, with a message that names it.
#pragma once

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

// The form of the client certificate file as libcurl is to read it: `options.ClientCertificate`
// read by content when its type is Detect.
struct TCheckedTlsFiles {
    TCertificateType ClientCertificateType = TCertificateType::Detect;  // PEM or P12 when given
};

// Reads the CA file (at least one PEM certificate), and the client certificate with its key
// (opened with the passphrase; the key must belong to the certificate). Raises
// ESOAPHTTPException with a message naming the file that fails; ETlsPassphraseError for a
// passphrase missing or wrong.
TCheckedTlsFiles CheckTlsFiles(const TConnectionOptions& options);
