// Certificates for HTTPS tests, made once per test process with the openssl command line in a
// temporary folder that is removed at exit.
#pragma once

#include <string>

#include "RawHttpServer.h"

namespace testsupport {

struct TTestCertificates {
    std::string caFile;    // the authority that signed `trusted`, `wrongHost` and `expired`
    TTlsFiles trusted;     // 127.0.0.1 and localhost, valid now
    TTlsFiles wrongHost;   // valid now, but only for wrong.example
    TTlsFiles expired;     // 127.0.0.1 and localhost, validity ended in 2020
    TTlsFiles selfSigned;  // 127.0.0.1 and localhost, signed by itself, trusted by nobody
    // 127.0.0.1 and localhost, of the authority, ending 5 and 400 days and 12 hours from when
    // they were made; the end as "2026-12-21T13:50:00Z" beside each.
    TTlsFiles endingSoon;  // CN=Quorvane Soon Service
    std::string endingSoonAt;
    TTlsFiles endingLater;  // CN=Quorvane Later Service
    std::string endingLaterAt;

    // Client certificates, issued by the authority of `caFile` (clientAuth) unless said otherwise.
    TTlsFiles client;                // the certificate, and its key in a file of its own
    std::string clientCombined;      // the same certificate and key in one PEM file
    std::string clientEncryptedKey;  // the same key, encrypted with kClientPassphrase
    std::string clientP12;           // the same pair as PKCS#12, opened by kClientPassphrase
    std::string clientP12WithoutPassphrase;  // the same pair as PKCS#12 with no passphrase
    TTlsFiles stranger;                      // a client certificate that `caFile` did not issue
};

inline constexpr const char* kClientPassphrase = "open sesame";

// Throws std::runtime_error with openssl's output when the certificates cannot be made.
const TTestCertificates& TestCertificates();

}  // namespace testsupport
