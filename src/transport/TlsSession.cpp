#include "transport/TlsSession.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "transport/TlsHandshakeWatch.h"

namespace {

// An SSL_SESSION in which the client certificate went out carries this, under SessionIndex.
char certificateSentMark;

int SessionIndex() {
    static const int index = SSL_SESSION_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A client sends a CertificateVerify only after a certificate of its own, never after the empty
// one it answers with when it has none that fits: this state alone says the certificate was
// sent. OpenSSL copies the mark into the sessions it derives from this one (TLS 1.3's tickets).
void OnHandshakeState(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_LOOP) == 0 || SSL_get_state(ssl) != TLS_ST_CW_CERT_VRFY) return;
    if (SSL_SESSION* session = SSL_get_session(ssl)) {
        SSL_SESSION_set_ex_data(session, SessionIndex(), &certificateSentMark);
    }
}

CURLcode OnTlsContext(CURL*, void* context, void* watch) {
    static_cast<TTlsHandshakeWatch*>(watch)->Attach(context);
    return CURLE_OK;
}

CURLcode OnTlsContextWithCertificate(CURL* curl, void* context, void* watch) {
    SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(context), &OnHandshakeState);
    return OnTlsContext(curl, context, watch);
}

bool CertificateSent(const SSL* ssl) {
    const SSL_SESSION* session = SSL_get_session(ssl);
    return session != nullptr &&
           SSL_SESSION_get_ex_data(session, SessionIndex()) == &certificateSentMark;
}

struct TBioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// RFC 2253 ("CN=localhost,O=Example"), characters beyond ASCII kept as UTF-8 rather than
// escaped; controls stay escaped by OpenSSL.
std::string NameText(const X509_NAME* name) {
    if (name == nullptr) return {};
    const std::unique_ptr<BIO, TBioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    const unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::optional<std::chrono::system_clock::time_point> TimeOf(const ASN1_TIME* time) {
    std::tm utc{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1) return std::nullopt;
    return std::chrono::system_clock::from_time_t(timegm(&utc));
}

}  // namespace

bool CurlTlsIsOpenSsl() {
    // The backend in use comes first; a build with several names the others after it.
    static const bool openSsl = [] {
        const char* version = curl_version_info(CURLVERSION_NOW)->ssl_version;
        return version != nullptr && std::strncmp(version, "OpenSSL/", 8) == 0;
    }();
    return openSsl;
}

CURLcode WatchTlsHandshakes(CURL* curl, TTlsHandshakeWatch& watch, bool certificateConfigured) {
    if (!CurlTlsIsOpenSsl()) return CURLE_OK;
    const CURLcode data = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &watch);
    if (data != CURLE_OK) return data;
    return curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION,
                            certificateConfigured ? &OnTlsContextWithCertificate : &OnTlsContext);
}

std::optional<TTlsDetails> TlsSessionOf(CURL* curl) {
    if (!CurlTlsIsOpenSsl()) return std::nullopt;
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
        info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
        return std::nullopt;
    }
    const auto* ssl = static_cast<const SSL*>(info->internals);
    TTlsDetails tls;
    tls.ReadAt = std::chrono::system_clock::now();
    tls.Version = SSL_get_version(ssl);
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) {
        tls.Cipher = SSL_CIPHER_get_name(cipher);
    }
    if (const X509* server = SSL_get0_peer_certificate(ssl)) {
        tls.ServerSubject = NameText(X509_get_subject_name(server));
        tls.ServerIssuer = NameText(X509_get_issuer_name(server));
        tls.ServerExpiry = TimeOf(X509_get0_notAfter(server));
    }
    if (const X509* client = SSL_get_certificate(ssl)) {
        tls.ClientSubject = NameText(X509_get_subject_name(client));
        tls.ClientCertificateSent = CertificateSent(ssl);
    }
    return tls;
}
