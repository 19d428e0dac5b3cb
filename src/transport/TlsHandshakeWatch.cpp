#include "transport/TlsHandshakeWatch.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <iterator>

namespace {

// Handshake message types and alert descriptions as the TLS protocol numbers them.
constexpr unsigned char kClientHello = 1;
constexpr unsigned char kNewSessionTicket = 4;
constexpr unsigned char kCertificateRequest = 13;
constexpr unsigned char kFinished = 20;
constexpr unsigned char kCloseNotify = 0;
constexpr unsigned char kUserCanceled = 90;
constexpr int kApplicationData = 23;

// The alerts with which a service refuses a client's certificate, or the lack of one.
bool RefusesCertificate(int alert) {
    constexpr int kRefusals[] = {
        40,   // handshake_failure
        42,   // bad_certificate
        43,   // unsupported_certificate
        44,   // certificate_revoked
        45,   // certificate_expired
        46,   // certificate_unknown
        48,   // unknown_ca
        49,   // access_denied
        51,   // decrypt_error: the certificate's signature did not verify
        116,  // certificate_required
    };
    return std::find(std::begin(kRefusals), std::end(kRefusals), alert) != std::end(kRefusals);
}

void Relay(int written, int version, int contentType, const void* bytes, std::size_t length,
           SSL* connection, void* arg) {
    TTlsHandshakeWatch::OnMessage(written, version, contentType, bytes, length, connection, arg);
}

}  // namespace

void TTlsHandshakeWatch::Attach(void* context) {
    auto* tls = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_msg_callback(tls, &Relay);
    SSL_CTX_set_msg_callback_arg(tls, this);
}

void TTlsHandshakeWatch::Forget() {
    Begin(nullptr);
}

void TTlsHandshakeWatch::Begin(const void* connection) {
    connection_ = connection;
    serverFinished_ = false;
    askedInHandshake_ = false;
    askedAfterHandshake_ = false;
    taken_ = false;
    alert_.reset();
}

bool TTlsHandshakeWatch::RefusedInHandshake() const {
    return askedInHandshake_ && !askedAfterHandshake_ && !taken_ && alert_ &&
           RefusesCertificate(*alert_);
}

void TTlsHandshakeWatch::OnMessage(int written, int version, int contentType, const void* bytes,
                                   std::size_t length, void* connection, void* arg) {
    auto& watch = *static_cast<TTlsHandshakeWatch*>(arg);
    const auto* data = static_cast<const unsigned char*>(bytes);
    if (length == 0) return;
    if (written != 0) {
        // A new handshake: a reconnect, or the tunnel's own TLS inside a proxy's.
        if (contentType == SSL3_RT_HANDSHAKE && data[0] == kClientHello) watch.Begin(connection);
        return;
    }
    // A proxy's TLS connection carries the tunnel's records: only the last handshake counts.
    if (connection != watch.connection_) return;
    switch (contentType) {
        case SSL3_RT_HANDSHAKE:
            if (data[0] == kFinished) {
                watch.serverFinished_ = true;
            } else if (data[0] == kCertificateRequest) {
                (watch.serverFinished_ ? watch.askedAfterHandshake_ : watch.askedInHandshake_) =
                    true;
            } else if (data[0] == kNewSessionTicket) {
                // Sent only once the service has taken the client's whole handshake.
                watch.taken_ = true;
            }
            break;
        case SSL3_RT_ALERT:
            if (length >= 2 && data[1] != kCloseNotify && data[1] != kUserCanceled &&
                !watch.alert_) {
                watch.alert_ = data[1];
            }
            break;
#ifdef SSL3_RT_INNER_CONTENT_TYPE
        case SSL3_RT_INNER_CONTENT_TYPE:
            // TLS 1.3 names the type of each record once it is decrypted.
            if (version == TLS1_3_VERSION && data[0] == kApplicationData) watch.taken_ = true;
            break;
#endif
        default:
            break;
    }
}
