#include "transport/HTTPReqResp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "common/Exceptions.h"
#include "transport/CurlHandlePool.h"
#include "transport/ResponseHead.h"

static_assert(CURL_ERROR_SIZE <= 256, "the error buffer must hold libcurl's longest message");

// What one transfer works on; the callbacks reach it through their user pointer.
struct TTransfer {
    enum class TStop { None, Status, TooLarge };

    // How the exchange signs in with the server or with the proxy, over all its rounds.
    struct TSignIn {
        unsigned long scheme = CURLAUTH_NONE;  // what libcurl was last told to use
        bool negotiateTried = false;           // Negotiate with the system's ticket, no password
    };

    TTransfer(std::string_view request, std::string& response, std::size_t maxBytes)
        : body(request), sink(response), maxResponseBytes(maxBytes) {}

    void Restart() {
        sent = 0;
        received = 0;
        head = TResponseHead();
        stop = TStop::None;
        headDone = false;
    }

    std::string_view body;
    std::size_t sent = 0;
    std::string& sink;
    std::size_t received = 0;
    std::size_t maxResponseBytes;
    TResponseHead head;
    TStop stop = TStop::None;
    bool headDone = false;  // the final head has ended; body bytes may follow
    TSignIn server;
    TSignIn proxy;
};

namespace {

using TStop = TTransfer::TStop;

template <typename T>
CURLcode SetOn(CURL* curl, CURLoption option, T value) {
    return curl_easy_setopt(curl, option, value);
}

bool IsFailureStatus(int status) {
    return status >= 300 && status != 500;
}
bool IsAuthDemand(int status) {
    return status == 401 || status == 407;
}

// A 401 or 407 that carries the next token of the NTLM or Negotiate handshake libcurl runs with
// that side: libcurl answers it on the same connection, which such a handshake is bound to.
bool HandshakeGoesOn(const TTransfer& transfer) {
    const int status = transfer.head.Status();
    const unsigned long scheme = status == 401   ? transfer.server.scheme
                                 : status == 407 ? transfer.proxy.scheme
                                                 : CURLAUTH_NONE;
    const TAuthChallenge& challenge = transfer.head.Challenge();
    return (scheme == CURLAUTH_NTLM && challenge.NTLMToken) ||
           (scheme == CURLAUTH_NEGOTIATE && challenge.NegotiateToken);
}

// Stops the transfer (by returning less than it was given) as soon as the status is known to
// fail: the body of a refused response is never read. For 401 and 407 the rest of the head is
// read first, since it carries the authentication challenge.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<TTransfer*>(user);
    const size_t length = size * count;
    const auto line = transfer.head.Feed(std::string_view(data, length));
    if (HandshakeGoesOn(transfer)) return length;
    const int status = transfer.head.Status();
    if (line == TResponseHead::TLine::Status && IsFailureStatus(status) && !IsAuthDemand(status)) {
        transfer.stop = TStop::Status;
        return 0;
    }
    if (line == TResponseHead::TLine::End && !transfer.head.Interim()) {
        transfer.headDone = true;
        if (IsFailureStatus(status)) {
            transfer.stop = TStop::Status;
            return 0;
        }
        const auto announced = transfer.head.ContentLength();
        if (announced && *announced > transfer.maxResponseBytes) {
            transfer.stop = TStop::TooLarge;
            return 0;
        }
    }
    return length;
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<TTransfer*>(user);
    const size_t length = size * count;
    if (length > transfer.maxResponseBytes - transfer.received) {
        transfer.stop = TStop::TooLarge;
        return 0;
    }
    transfer.sink.append(data, length);
    transfer.received += length;
    return length;
}

// Streams a long body straight from the caller's buffer in pieces of at most the single-post
// limit.
size_t OnReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<TTransfer*>(user);
    const size_t piece = std::min(
        {size * count, THTTPReqResp::kSinglePostLimit, transfer.body.size() - transfer.sent});
    std::memcpy(buffer, transfer.body.data() + transfer.sent, piece);
    transfer.sent += piece;
    return piece;
}

// libcurl rewinds the body when it must send the request again on a fresh connection.
int OnSeekBody(void* user, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<TTransfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > transfer.body.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    transfer.sent = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

std::string InvalidUrlMessage(const std::string& address) {
    return "Invalid url '" + address + "' - only supports 'http' and 'https' schemes";
}

void AppendHeader(curl_slist*& list, const std::string& line) {
    curl_slist* extended = curl_slist_append(list, line.c_str());
    if (extended == nullptr) throw std::bad_alloc();
    list = extended;
}

// libcurl refuses a head line longer than it buffers with the code for a failed allocation and
// no text of its own; "Out of memory" would send the user looking for a fault of this machine.
std::string FailureDescription(CURLcode result, const TTransfer& transfer, const char* text) {
    if (result == CURLE_OUT_OF_MEMORY && !transfer.headDone) {
        return "Response header line longer than " + std::to_string(CURL_MAX_HTTP_HEADER) +
               " bytes";
    }
    return text[0] != '\0' ? std::string(text) : std::string(curl_easy_strerror(result));
}

// One transfer on the lease's multi handle rather than curl_easy_perform, whose wait for the
// socket nothing can cut short: a cancel from another thread wakes curl_multi_poll at once.
// `afterStep` runs after every step of the transfer. None: the transfer was cancelled.
std::optional<CURLcode> RunTransfer(const TCurlLease& lease, TSendControl* control,
                                    const std::function<void()>& afterStep) {
    CURLM* multi = lease.Multi();
    CURL* curl = lease.Handle();
    if (const CURLMcode added = curl_multi_add_handle(multi, curl); added != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    const TWakerScope waker(control, [multi] { curl_multi_wakeup(multi); });
    std::optional<CURLcode> result;
    for (;;) {
        int running = 0;
        CURLMcode step = curl_multi_perform(multi, &running);
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
            }
        }
        if (result || (control && control->Cancelled())) break;
        if (step == CURLM_OK) {
            afterStep();
            step = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        if (step != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return result;
}

bool CurlHas(int feature) {
    return (curl_version_info(CURLVERSION_NOW)->features & feature) != 0;
}

// The schemes that take a password, in the order they are preferred when several are offered.
struct TPasswordScheme {
    bool TAuthChallenge::*Offered;
    unsigned long Auth;
    const char* Name;
    int Feature;  // what libcurl must have been built with; 0 for none
};
constexpr TPasswordScheme kPasswordSchemes[] = {
    {&TAuthChallenge::NTLM, CURLAUTH_NTLM, "NTLM", CURL_VERSION_NTLM},
    {&TAuthChallenge::Digest, CURLAUTH_DIGEST, "Digest", 0},
    {&TAuthChallenge::Basic, CURLAUTH_BASIC, "Basic", 0},
};

const TPasswordScheme* PreferredPasswordScheme(const TAuthChallenge& challenge) {
    for (const TPasswordScheme& scheme : kPasswordSchemes) {
        if (challenge.*scheme.Offered && (scheme.Feature == 0 || CurlHas(scheme.Feature))) {
            return &scheme;
        }
    }
    return nullptr;
}

std::string WithoutTrailingLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

}  // namespace

THTTPReqResp::THTTPReqResp(ICredentialsProvider* credentials, TSendControl* control)
    : credentials_(credentials), control_(control) {}

THTTPReqResp::~THTTPReqResp() {
    CloseConnection();
}

void THTTPReqResp::SetURL(const std::string& address) {
    if (address.empty()) {
        parts_.reset();
        curlUrl_.clear();
    } else {
        auto parts = SplitAddress(address);
        if (!parts) throw ESOAPHTTPException(InvalidUrlMessage(address));
        curlUrl_ = CurlUrlOf(*parts);
        parts_ = std::move(parts);
    }
    address_ = address;
    CloseConnection();
}

void THTTPReqResp::Execute(std::string_view request, std::string& response) {
    if (!parts_) throw ESOAPHTTPException(InvalidUrlMessage(address_));
    contentType_.clear();
    mimeBoundary_.clear();
    TTransfer transfer(request, response, MaxResponseBytes);
    try {
        OpenConnection();
        ApplyRequestOptions(transfer);
        for (;;) {
            Perform(transfer);
            if (transfer.stop == TStop::None) break;
            if (transfer.stop == TStop::TooLarge) ThrowTooLarge();
            if (!AcceptCredentials(transfer)) ThrowStatusFailure(transfer);
        }
        ForgetCredentials();
        contentType_ = transfer.head.ContentType();
        mimeBoundary_ = MimeBoundaryOf(contentType_);
        CheckContentType();
    } catch (...) {
        CloseConnection();
        throw;
    }
}

void THTTPReqResp::OpenConnection() {
    if (lease_) return;
    CURLcode failure = CURLE_OK;
    lease_ = TCurlLease::Open(failure);
    if (!lease_) ThrowPlatformFailure(curl_easy_strerror(failure));
    try {
        ApplyConnectionOptions();
    } catch (...) {
        CloseConnection();
        throw;
    }
}

void THTTPReqResp::CloseConnection() noexcept {
    lease_.reset();
    curl_slist_free_all(headers_);
    headers_ = nullptr;
}

// The options that hold for every exchange of this handle. Each one switches off a libcurl
// default that would change the request on the wire or the handling of the response.
void THTTPReqResp::ApplyConnectionOptions() {
    CURL* curl = lease_->Handle();
    const CURLcode results[] = {
        SetOn(curl, CURLOPT_ERRORBUFFER, errorText_.data()),
        // The handle serves other transports after this one: nothing of this exchange may
        // reach theirs (no cookie engine is ever switched on either).
        SetOn(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L),
        SetOn(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L),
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
        SetOn(curl, CURLOPT_SSL_VERIFYPEER, 1L),
        SetOn(curl, CURLOPT_SSL_VERIFYHOST, 2L),
        SetOn(curl, CURLOPT_LOW_SPEED_LIMIT, 1L),
        SetOn(curl, CURLOPT_HEADERFUNCTION, &OnHeaderLine),
        SetOn(curl, CURLOPT_WRITEFUNCTION, &OnBodyBytes),
        SetOn(curl, CURLOPT_READFUNCTION, &OnReadBody),
        SetOn(curl, CURLOPT_SEEKFUNCTION, &OnSeekBody),
    };
    for (CURLcode result : results) {
        if (result != CURLE_OK) ThrowPlatformFailure(curl_easy_strerror(result));
    }
}

void THTTPReqResp::ApplyRequestOptions(TTransfer& transfer) {
    CURL* curl = lease_->Handle();

    curl_slist* headers = nullptr;
    try {
        if ((InvokeOptions & soNoSOAPActionHeader) == 0) {
            if (soapAction_.empty() || soapAction_ == "\"\"") {
                // "SOAPAction;" is libcurl's way of sending a header with no value at all.
                const bool bare =
                    soapAction_.empty() && (InvokeOptions & soNoValueForEmptySOAPAction) != 0;
                AppendHeader(headers, bare ? "SOAPAction;" : "SOAPAction: \"\"");
            } else {
                AppendHeader(headers, "SOAPAction: \"" + soapAction_ + "\"");
            }
        }
        AppendHeader(headers, UseUTF8InHeader ? "Content-Type: text/xml; charset=\"utf-8\""
                                              : "Content-Type: text/xml");
        // An empty value removes a header libcurl would add by itself.
        AppendHeader(headers, "Accept:");
        AppendHeader(headers, "Expect:");
    } catch (...) {
        curl_slist_free_all(headers);
        throw;
    }
    curl_slist_free_all(headers_);
    headers_ = headers;

    const std::string_view body = transfer.body;
    const bool singlePost = body.size() <= kSinglePostLimit;
    const auto bodySize = static_cast<curl_off_t>(body.size());
    const CURLcode results[] = {
        SetOn(curl, CURLOPT_URL, curlUrl_.c_str()),
        SetOn(curl, CURLOPT_HTTPHEADER, headers_),
        SetOn(curl, CURLOPT_USERAGENT, Agent.empty() ? nullptr : Agent.c_str()),
        SetOn(curl, CURLOPT_PROXY, Proxy.empty() ? nullptr : Proxy.c_str()),
        SetOn(curl, CURLOPT_NOPROXY, ProxyByPass.empty() ? nullptr : ProxyByPass.c_str()),
        // With a file of our own, it alone decides which authorities are trusted; without one
        // libcurl's defaults (the system's trust store) stay in force.
        CAFile.empty() ? CURLE_OK : SetOn(curl, CURLOPT_CAINFO, CAFile.c_str()),
        CAFile.empty() ? CURLE_OK : SetOn(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr)),
        SetOn(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout.count())),
        SetOn(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(StallTimeout.count())),
        SetOn(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(TotalTimeout.count())),
        SetOn(curl, CURLOPT_HEADERDATA, &transfer),
        SetOn(curl, CURLOPT_WRITEDATA, &transfer),
        SetOn(curl, CURLOPT_READDATA, &transfer),
        SetOn(curl, CURLOPT_SEEKDATA, &transfer),
        SetOn(curl, CURLOPT_POST, 1L),
        // No copy of the caller's request: libcurl sends from its buffer, which outlives the
        // transfer. A long body is read through OnReadBody instead.
        SetOn(curl, CURLOPT_POSTFIELDS,
              singlePost ? (body.empty() ? "" : body.data()) : static_cast<const char*>(nullptr)),
        SetOn(curl, CURLOPT_POSTFIELDSIZE_LARGE, bodySize),
    };
    for (CURLcode result : results) {
        if (result != CURLE_OK) ThrowPlatformFailure(curl_easy_strerror(result));
    }
}

void THTTPReqResp::Perform(TTransfer& transfer) {
    transfer.Restart();
    errorText_[0] = '\0';
    if (control_) control_->ThrowIfCancelled();
    ReportProgress(transfer);
    const std::optional<CURLcode> result =
        RunTransfer(*lease_, control_, [&] { ReportProgress(transfer); });
    if (!result) throw EAbort();
    // The step that ended the transfer is reported too: without it the progress stays on the
    // figures before the last bytes, short of the whole answer.
    ReportProgress(transfer);
    if (*result != CURLE_OK && transfer.stop == TStop::None) {
        ThrowPlatformFailure(FailureDescription(*result, transfer, errorText_.data()));
    }
}

void THTTPReqResp::ReportProgress(const TTransfer& transfer) const {
    if (control_ == nullptr) return;
    CURL* curl = lease_->Handle();
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    curl_off_t readyToSend = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &readyToSend);

    TSendProgress progress;
    progress.Peer = parts_->Host + ":" + std::to_string(parts_->Port);
    progress.ToSend = transfer.body.size();
    progress.Sent = std::min<uint64_t>(static_cast<uint64_t>(uploaded), progress.ToSend);
    progress.Received = static_cast<uint64_t>(downloaded);
    if (transfer.head.Status() != 0) {
        progress.Phase = TSendPhase::Receiving;
        if (transfer.headDone) progress.ToReceive = transfer.head.ContentLength();
    } else if (readyToSend > 0) {
        progress.Phase =
            progress.Sent < progress.ToSend ? TSendPhase::Sending : TSendPhase::Waiting;
    } else {
        progress.Phase = TSendPhase::Connecting;
    }
    control_->Report(progress);
}

// A 401 (server) or 407 (proxy) on a body that can be sent again: arrange for the next round to
// sign in. Negotiate goes first, once, with the system's Kerberos ticket and no prompt; when that
// does not do, the user is asked for a password for the preferred scheme offered that takes one.
bool THTTPReqResp::AcceptCredentials(TTransfer& transfer) {
    const int status = transfer.head.Status();
    const bool forProxy = status == 407;
    if (!IsAuthDemand(status) || transfer.body.size() > kSinglePostLimit) return false;
    if (credentials_ == nullptr) return false;

    TTransfer::TSignIn& signIn = forProxy ? transfer.proxy : transfer.server;
    const TAuthChallenge& challenge = transfer.head.Challenge();
    if (challenge.Negotiate && !signIn.negotiateTried && CurlHas(CURL_VERSION_SPNEGO)) {
        signIn.negotiateTried = true;
        signIn.scheme = CURLAUTH_NEGOTIATE;
        // libcurl signs in only with a user name set; an empty one leaves the ticket to speak.
        UseCredentials(forProxy, CURLAUTH_NEGOTIATE, TCredentials{});
        return true;
    }

    const TPasswordScheme* scheme = PreferredPasswordScheme(challenge);
    if (scheme == nullptr) return false;
    const TCredentialsQuestion question{
        .Address = address_,
        .Host = parts_->Host,
        .Realm = challenge.Realm,
        .Scheme = scheme->Name,
        .ForProxy = forProxy,
    };
    const std::optional<TCredentials> credentials = credentials_->AskCredentials(question);
    if (!credentials) throw EAbort();
    signIn.scheme = scheme->Auth;
    UseCredentials(forProxy, scheme->Auth, *credentials);
    return true;
}

void THTTPReqResp::UseCredentials(bool forProxy, unsigned long scheme,
                                  const TCredentials& credentials) {
    CURL* curl = lease_->Handle();
    const CURLcode results[] = {
        SetOn(curl, forProxy ? CURLOPT_PROXYAUTH : CURLOPT_HTTPAUTH, static_cast<long>(scheme)),
        SetOn(curl, forProxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME,
              credentials.UserName.c_str()),
        SetOn(curl, forProxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD,
              credentials.Password.c_str()),
    };
    for (CURLcode result : results) {
        if (result != CURLE_OK) ThrowPlatformFailure(curl_easy_strerror(result));
    }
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

void THTTPReqResp::CheckContentType() const {
    if (IsRefusedContentType(contentType_)) {
        throw ESOAPHTTPException("Received content of invalid Content-Type setting: " +
                                 contentType_ + " - SOAP expects \"text/xml\"");
    }
}

void THTTPReqResp::ThrowPlatformFailure(std::string description) const {
    const bool quoteEmpty =
        soapAction_.empty() && (InvokeOptions & soNoValueForEmptySOAPAction) == 0;
    throw ESOAPHTTPException(WithoutTrailingLineEnds(std::move(description)) + " - URL:" +
                             address_ + " - SOAPAction:" + (quoteEmpty ? "\"\"" : soapAction_));
}

void THTTPReqResp::ThrowStatusFailure(const TTransfer& transfer) const {
    const int status = transfer.head.Status();
    throw ESOAPHTTPException(
        transfer.head.Reason() + " (" + std::to_string(status) + ") - '" + address_ + "'", status);
}

void THTTPReqResp::ThrowTooLarge() const {
    throw ESOAPHTTPException("The response is larger than the limit of " +
                             std::to_string(MaxResponseBytes) + " bytes - URL:" + address_);
}
