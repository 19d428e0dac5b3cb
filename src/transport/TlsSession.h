// What the TLS session of an https connection is: its version and cipher, the service's
// certificate and the client certificate offered, read from OpenSSL while libcurl runs a transfer
// on the connection. libcurl hands out OpenSSL's objects only then, and a kept connection resumed
// by a later exchange holds the same session, so every exchange reads it afresh.
#pragma once

#include <curl/curl.h>

#include <optional>

#include "common/SendDetails.h"

// Whether libcurl runs its TLS on the OpenSSL this program is linked with; without it nothing
// here reads a session.
bool CurlTlsIsOpenSsl();

class TTlsHandshakeWatch;

// The handle's next connections show their TLS messages to `watch`, which must outlive them.
// With a client certificate configured they also note in their TLS session whether it was sent:
// only the handshake shows that, and a resumed session sends none of its own.
CURLcode WatchTlsHandshakes(CURL* curl, TTlsHandshakeWatch& watch, bool certificateConfigured);

// The session of the connection the handle's transfer now runs on; none without TLS, or when
// libcurl's TLS is not OpenSSL. Only while a transfer runs: libcurl lets the connection go after.
std::optional<TTlsDetails> TlsSessionOf(CURL* curl);
