// The setting up of the leased libcurl handle for an exchange: the options every exchange of the
// handle keeps, the connection's (what TLS verification trusts, the proxy), the request's (address,
// method, headers, body, time limits) and the credentials of a sign-in round.
#include <curl/curl.h>

#include <initializer_list>

#include "transport/CurlHandlePool.h"
#include "transport/HTTPReqResp.h"
#include "transport/TlsFileCheck.h"
#include "transport/TlsSession.h"
#include "transport/Transfer.h"

namespace {

// The first option libcurl refused of those just set; CURLE_OK when it took them all.
CURLcode FirstRefused(std::initializer_list<CURLcode> results) {
    for (const CURLcode result : results) {
        if (result != CURLE_OK) return result;
    }
    return CURLE_OK;
}

// Bytes for an option that copies them.
curl_blob BlobOf(const std::string& bytes) {
    // libcurl only reads from a blob it copies; its field is not const for blobs it does not.
    return {const_cast<char*>(bytes.data()), bytes.size(), CURL_BLOB_COPY};
}

}  // namespace

void THTTPReqResp::ThrowIfRefused(int result) const {
    const auto code = static_cast<CURLcode>(result);
    if (code != CURLE_OK) ThrowPlatformFailure(curl_easy_strerror(code));
}

// The options that hold for every exchange of this handle. Each one switches off a libcurl
// default that would change the request on the wire or the handling of the response.
void THTTPReqResp::ApplyHandleOptions() {
    CURL* curl = lease_->Handle();
    ThrowIfRefused(FirstRefused({
        // The handle serves other transports after this one: nothing of this exchange may
        // reach theirs (no cookie engine is ever switched on either). TLS sessions go to this
        // transport's own cache.
        SetOn(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L),
        SetOn(curl, CURLOPT_SSL_SESSIONID_CACHE, 1L),
        SetOn(curl, CURLOPT_NOSIGNAL, 1L),
        // A cancel while the name is being resolved leaves the resolver's thread to finish on its
        // own instead of waiting for it.
        SetOn(curl, CURLOPT_QUICK_EXIT, 1L),
        SetOn(curl, CURLOPT_PROTOCOLS_STR, "http,https"),
        SetOn(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
        SetOn(curl, CURLOPT_FOLLOWLOCATION, 0L),
        SetOn(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
        SetOn(curl, CURLOPT_PATH_AS_IS, 1L),
        // The body goes to the caller exactly as received; only the HTTP framing is undone.
        SetOn(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L),
        SetOn(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
        SetOn(curl, CURLOPT_LOW_SPEED_LIMIT, 1L),
        SetOn(curl, CURLOPT_HEADERFUNCTION, &OnHeaderLine),
        SetOn(curl, CURLOPT_WRITEFUNCTION, &OnBodyBytes),
        SetOn(curl, CURLOPT_READFUNCTION, &OnReadBody),
        SetOn(curl, CURLOPT_SEEKFUNCTION, &OnSeekBody),
        SetOn(curl, CURLOPT_PREREQFUNCTION, &OnConnected),
        SetOn(curl, CURLOPT_DEBUGFUNCTION, &OnDebug),
    }));
}

// Everything about the connection apart from its address goes through here. Its files are read
// first, once for each set of options the transport is given, so that one that cannot serve
// fails the send before it connects; libcurl is then given the bytes read, never the paths, so
// that it uses exactly what was checked (a pipe is read only once, and a file may change).
void THTTPReqResp::ApplyConnectionOptions(const TConnectionOptions& options,
                                          const std::string& proxy) {
    if (checkedConnection_ != options) {
        checkedTlsFiles_ = CheckTlsFiles(options);
        checkedConnection_ = options;
    }
    CURL* curl = lease_->Handle();
    const TCheckedTlsFiles& files = checkedTlsFiles_;
    const bool withAuthorities = !files.Authorities.empty();
    const bool withCertificate = !files.ClientCertificate.empty();
    const bool pkcs12 = files.ClientCertificateType == TCertificateType::P12;
    // A PKCS#12 file holds its own key; a PEM certificate's key is in the checked key bytes.
    const bool withKey = withCertificate && !pkcs12 && !files.ClientKey.empty();
    // Each one is set or cleared for every exchange: the kept handle must not offer an earlier
    // exchange's certificate.
    curl_blob authorities = BlobOf(files.Authorities);
    curl_blob certificate = BlobOf(files.ClientCertificate);
    curl_blob key = BlobOf(files.ClientKey);
    const auto blobOrNone = [](bool given, curl_blob& blob) { return given ? &blob : nullptr; };
    const auto textOrNone = [](bool given, const std::string& text) {
        return given ? text.c_str() : static_cast<const char*>(nullptr);
    };
    ThrowIfRefused(FirstRefused({
        SetOn(curl, CURLOPT_SSL_VERIFYPEER, 1L),
        SetOn(curl, CURLOPT_SSL_VERIFYHOST, 2L),
        // With a file of our own, it alone decides which authorities are trusted; without one
        // libcurl's defaults (the system's trust store) stay in force.
        SetOn(curl, CURLOPT_CAINFO_BLOB, blobOrNone(withAuthorities, authorities)),
        withAuthorities ? SetOn(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr)) : CURLE_OK,
        // The paths are never read by libcurl, not even one an earlier exchange set.
        SetOn(curl, CURLOPT_SSLCERT, static_cast<char*>(nullptr)),
        SetOn(curl, CURLOPT_SSLKEY, static_cast<char*>(nullptr)),
        SetOn(curl, CURLOPT_SSLCERT_BLOB, blobOrNone(withCertificate, certificate)),
        SetOn(curl, CURLOPT_SSLCERTTYPE,
              withCertificate ? (pkcs12 ? "P12" : "PEM") : static_cast<const char*>(nullptr)),
        SetOn(curl, CURLOPT_SSLKEY_BLOB, blobOrNone(withKey, key)),
        SetOn(curl, CURLOPT_SSLKEYTYPE, withKey ? "PEM" : static_cast<const char*>(nullptr)),
        SetOn(curl, CURLOPT_KEYPASSWD,
              textOrNone(withCertificate && !options.Passphrase.empty(), options.Passphrase)),
        WatchTlsHandshakes(curl, tlsWatch_, withCertificate),
        // Always the one chosen for this send: libcurl would otherwise read the environment
        // itself, and the kept handle must not carry another exchange's proxy. An empty text
        // makes it go direct. The bypass list was applied in that choice; an empty list keeps
        // libcurl from applying one again (its own, or no_proxy from the environment), so that
        // the proxy the send names is the one it goes through.
        SetOn(curl, CURLOPT_PROXY, proxy.c_str()),
        SetOn(curl, CURLOPT_NOPROXY, ""),
    }));
}

void THTTPReqResp::ApplyRequestOptions(TTransfer& transfer) {
    CURL* curl = lease_->Handle();

    const std::optional<std::string> action = SOAPActionHeaderValue();
    if (transfer.details) transfer.details->SOAPAction = action.value_or("");
    TCurlHeaders headers;
    if (action) {
        // "SOAPAction;" is libcurl's way of sending a header with no value at all.
        AppendHeader(headers, action->empty() ? "SOAPAction;" : "SOAPAction: " + *action);
    }
    AppendHeader(headers, UseUTF8InHeader ? "Content-Type: text/xml; charset=\"utf-8\""
                                          : "Content-Type: text/xml");
    // An empty value removes a header libcurl would add by itself.
    AppendHeader(headers, "Accept:");
    AppendHeader(headers, "Expect:");

    const std::string_view body = transfer.body;
    const bool singlePost = body.size() <= kSinglePostLimit;
    const auto bodySize = static_cast<curl_off_t>(body.size());
    ThrowIfRefused(FirstRefused({
        SetOn(curl, CURLOPT_URL, curlUrl_.c_str()),
        lease_->UseHeaders(std::move(headers)),
        SetOn(curl, CURLOPT_USERAGENT, Agent.empty() ? nullptr : Agent.c_str()),
        // The time the proxy's choice took is already spent of both.
        SetOn(curl, CURLOPT_CONNECTTIMEOUT_MS, LimitLeft(ConnectTimeout)),
        SetOn(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(StallTimeout.count())),
        SetOn(curl, CURLOPT_TIMEOUT_MS, LimitLeft(TotalTimeout)),
        SetOn(curl, CURLOPT_HEADERDATA, &transfer),
        SetOn(curl, CURLOPT_WRITEDATA, &transfer),
        SetOn(curl, CURLOPT_READDATA, &transfer),
        SetOn(curl, CURLOPT_SEEKDATA, &transfer),
        SetOn(curl, CURLOPT_PREREQDATA, &transfer),
        // libcurl shows the request head only to its debug callback, and only when verbose.
        SetOn(curl, CURLOPT_VERBOSE, transfer.trace ? 1L : 0L),
        SetOn(curl, CURLOPT_DEBUGDATA, &transfer),
        SetOn(curl, CURLOPT_POST, 1L),
        // No copy of the caller's request: libcurl sends from its buffer, which outlives the
        // transfer. A long body is read through OnReadBody instead.
        SetOn(curl, CURLOPT_POSTFIELDS,
              singlePost ? (body.empty() ? "" : body.data()) : static_cast<const char*>(nullptr)),
        SetOn(curl, CURLOPT_POSTFIELDSIZE_LARGE, bodySize),
    }));
}

// The value of the SOAPAction header as it goes out, quotes included; empty for the header
// without a value, none for no header.
std::optional<std::string> THTTPReqResp::SOAPActionHeaderValue() const {
    if ((InvokeOptions & soNoSOAPActionHeader) != 0) return std::nullopt;
    if (soapAction_.empty() && (InvokeOptions & soNoValueForEmptySOAPAction) != 0) return "";
    if (soapAction_.empty() || soapAction_ == "\"\"") return "\"\"";
    return "\"" + soapAction_ + "\"";
}

void THTTPReqResp::UseCredentials(bool forProxy, unsigned long scheme,
                                  const TCredentials& credentials) {
    CURL* curl = lease_->Handle();
    ThrowIfRefused(FirstRefused({
        SetOn(curl, forProxy ? CURLOPT_PROXYAUTH : CURLOPT_HTTPAUTH, static_cast<long>(scheme)),
        SetOn(curl, forProxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME,
              credentials.UserName.c_str()),
        SetOn(curl, forProxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD,
              credentials.Password.c_str()),
    }));
}

// Credentials serve one exchange only; the kept handle must not carry them into the next.
void THTTPReqResp::ForgetCredentials() noexcept {
    CURL* curl = lease_->Handle();
    if (curl == nullptr) return;
    SetOn(curl, CURLOPT_USERNAME, static_cast<char*>(nullptr));
    SetOn(curl, CURLOPT_PASSWORD, static_cast<char*>(nullptr));
    SetOn(curl, CURLOPT_PROXYUSERNAME, static_cast<char*>(nullptr));
    SetOn(curl, CURLOPT_PROXYPASSWORD, static_cast<char*>(nullptr));
    SetOn(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    SetOn(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
}
