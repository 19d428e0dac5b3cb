// The files of the TLS options read ahead of connecting. libcurl reads them only once it has
// connected, and its errors then seldom say which file was at fault; read here first, a file that
// cannot serve fails the send before a byte goes out, with a message that names it.
#pragma once

#include "transport/ConnectionOptions.h"

// The form of the client certificate file as libcurl is to read it: `options.ClientCertificate`
// read by content when its type is Detect.
struct TCheckedTlsFiles {
    TCertificateType ClientCertificateType = TCertificateType::Detect;  // PEM or P12 when given
};

// Reads the CA file (at least one PEM certificate), and the client certificate with its key
// (opened with the passphrase; the key must belong to the certificate). Raises
// ESOAPHTTPException with a message naming the file that fails.
TCheckedTlsFiles CheckTlsFiles(const TConnectionOptions& options);
