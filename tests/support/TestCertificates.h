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
};

// Throws std::runtime_error with openssl's output when the certificates cannot be made.
const TTestCertificates& TestCertificates();

}  // namespace testsupport
