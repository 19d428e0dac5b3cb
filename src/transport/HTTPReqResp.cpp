#include "transport/HTTPReqResp.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "common/Exceptions.h"
#include "common/SendDetails.h"
#include "transport/CurlFailure.h"
#include "transport/CurlHandlePool.h"
#include "transport/ResponseBudget.h"
#include "transport/ResponseHead.h"

static_assert(CURL_ERROR_SIZE <= 256, "the error buffer must hold libcurl's longest message");

// What one transfer works on; the callbacks reach it through their user pointer.
struct TTransfer {
    enum class TStop { None, Status, TooLarge, OverBudget };
    using TClock = std::chrono::steady_clock;

    // How the exchange signs in with the server or with the proxy, over all its rounds.
    struct TSignIn {
        unsigned long scheme = CURLAUTH_NONE;  // what libcurl was last told to use
        bool negotiateTried = false;           // Negotiate with the system's ticket, no password
    };

    TTransfer(std::string_view request, std::string& response, std::size_t maxBytes,
              TResponseShare* share, TSendDetails* details, ISendTrace* trace)
        : body(request),
          sink(response),
          maxResponseBytes(maxBytes),
          share(share),
          details(details),
          trace(trace) {}

    void Restart() {
        sent = 0;
        received = 0;
        head = TResponseHead();
        stop = TStop::None;
        paused = false;
        resumeFailure.reset();
        headDone = false;
        inHead = false;
        refusedBodyDeadline.reset();
        pendingRequestLine.clear();
        bodyBytesOut = 0;
        connectedTraced = false;
        sentTraced = false;
        requestLeft = false;
        signInDemandCame = false;
        keptConnectionDied.reset();
        if (details) {
            // Only the last round of the exchange counts.
            details->PeerAddress.clear();
            details->PeerPort = 0;
            details->Failure.reset();
            ForgetAnswer(*details);
        }
    }

    // A new head replaces what an earlier one left (an interim head, a refused round).
    static void ForgetAnswer(TSendDetails& record) {
        record.StatusLine.clear();
        record.ResponseHeaders.clear();
        record.ContentType.clear();
        record.BodyStart.clear();
        record.BodySize.reset();
        record.BodyBeyondReadLimit = false;
    }

    void Trace(ISendTrace::TKind kind, std::string_view line) const {
        if (trace) trace->Trace(kind, line);
    }
    void TraceInfo(std::string_view line) const { Trace(ISendTrace::TKind::Info, line); }

    void KeepBodyStart(std::string_view bytes) {
        if (details == nullptr) return;
        std::string& start = details->BodyStart;
        start.append(bytes.substr(0, TSendDetails::kBodyExcerptLimit - start.size()));
    }

    std::string_view body;
    std::size_t sent = 0;
    std::string& sink;
    std::size_t received = 0;  // body bytes taken, into the sink or (refused) the details
    std::size_t maxResponseBytes;
    TResponseShare* share;  // none: the body answers to maxResponseBytes alone
    // Wakes the transfer's wait for the sockets; the share calls it when its wait ends.
    std::function<void()> wake;
    bool paused = false;  // the body waits for room in the share's budget
    std::optional<CURLcode> resumeFailure;
    TResponseHead head;
    TStop stop = TStop::None;
    bool headDone = false;  // the final head has ended; body bytes may follow
    bool inHead = false;    // between a status line and the empty line after it

    // A 401 or 407 with a scheme we answer makes the transport ask for credentials.
    bool mayAskCredentials = false;
    // A refused answer's body is read for the details until then at the latest.
    std::optional<TClock::time_point> refusedBodyDeadline;

    TSendDetails* details;  // none: nobody asked for the details
    ISendTrace* trace;      // none: nobody listens
    std::string pendingRequestLine;
    std::size_t bodyBytesOut = 0;
    bool connectedTraced = false;
    bool sentTraced = false;
    // libcurl sends the request again within one transfer for a sign-in round, and also, on its
    // own, when a kept connection died before an answer came: the service may have read the
    // request and started its job then, so that resend is refused.
    bool requestLeft = false;       // a round of this transfer has been let out
    bool signInDemandCame = false;  // a 401 or 407 head came since the last round was let out
    // The refused resend: what libcurl had met on the kept connection, empty for a plain close.
    std::optional<std::string> keptConnectionDied;
    const char* errorText = "";  // libcurl's error buffer
    TSignIn server;
    TSignIn proxy;
};

namespace {

using TStop = TTransfer::TStop;

// How long a refused answer's body may keep the send waiting once its head is in: long enough
// for a page a server has at hand, short enough that a server which stops after the head does
// not hold up the failure.
constexpr std::chrono::seconds kRefusedBodyWait{2};
// The longest wait for the sockets before the transfer's own checks run again.
constexpr std::chrono::milliseconds kLongestPoll{1000};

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

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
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

// Negotiate is tried once per side, with the system's Kerberos ticket and no prompt.
bool WillTryNegotiate(const TAuthChallenge& challenge, const TTransfer::TSignIn& signIn) {
    return challenge.Negotiate && !signIn.negotiateTried && CurlHas(CURL_VERSION_SPNEGO);
}

// The transport signs in again at the end of such a head (asking the user, or with the system's
// ticket); the next round should not wait for a body first.
bool WillAskCredentials(const TTransfer& transfer) {
    const int status = transfer.head.Status();
    if (!transfer.mayAskCredentials || !IsAuthDemand(status)) return false;
    const TAuthChallenge& challenge = transfer.head.Challenge();
    const TTransfer::TSignIn& signIn = status == 407 ? transfer.proxy : transfer.server;
    return WillTryNegotiate(challenge, signIn) || PreferredPasswordScheme(challenge) != nullptr;
}

// Every head line goes to the trace; the last head's lines go to the details. Lines after the
// end of the head (trailers) belong to no head.
void RecordHeadLine(TTransfer& transfer, TResponseHead::TLine kind, std::string_view line) {
    using TLine = TResponseHead::TLine;
    if (kind != TLine::Status && !transfer.inHead) return;
    if (kind == TLine::End) {
        transfer.inHead = false;
        if (transfer.details && !transfer.head.Interim()) {
            transfer.details->ContentType = transfer.head.ContentType();
            transfer.details->BodySize = transfer.head.ContentLength();
        }
        return;
    }
    transfer.Trace(ISendTrace::TKind::ResponseHead, line);
    if (kind == TLine::Status) transfer.inHead = true;
    if (transfer.details == nullptr) return;
    if (kind == TLine::Status) {
        TTransfer::ForgetAnswer(*transfer.details);
        transfer.details->StatusLine = line;
    } else {
        transfer.details->ResponseHeaders.emplace_back(line);
    }
}

// A refused status fails the send once the head is in, but the rest of the answer is read first,
// up to a limit, for the details: a server often says there why it refused. A 401 or 407 that
// makes the transport ask for credentials ends at its head. A transfer is stopped by returning
// less than it was given.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<TTransfer*>(user);
    const size_t length = size * count;
    const std::string_view raw(data, length);
    const auto line = transfer.head.Feed(raw);
    const bool endsHead = line == TResponseHead::TLine::End && transfer.inHead;
    RecordHeadLine(transfer, line, WithoutLineEnd(raw));
    if (line == TResponseHead::TLine::Status && IsAuthDemand(transfer.head.Status())) {
        transfer.signInDemandCame = true;
    }
    if (HandshakeGoesOn(transfer)) return length;
    if (!endsHead || transfer.head.Interim()) return length;

    transfer.headDone = true;
    const int status = transfer.head.Status();
    const auto announced = transfer.head.ContentLength();
    if (IsFailureStatus(status)) {
        transfer.stop = TStop::Status;
        if (WillAskCredentials(transfer)) return 0;
        if (transfer.details && announced && *announced > TSendDetails::kRefusedBodyReadLimit) {
            transfer.details->BodyBeyondReadLimit = true;
        }
        transfer.refusedBodyDeadline = TTransfer::TClock::now() + kRefusedBodyWait;
        return length;
    }
    if (announced && *announced > transfer.maxResponseBytes) {
        transfer.stop = TStop::TooLarge;
        return 0;
    }
    return length;
}

using TVerdict = TResponseShare::TVerdict;

// Room for the first piece of a body of unknown length: a typical answer fits at once.
constexpr std::size_t kFirstBodyRoom = 64 * 1024;

// The capacity for the body once `count` more bytes do not fit: the announced length at once,
// so that the body is never copied nor held twice over; otherwise half as much again as it
// has, so that an answer of unknown length is copied a few times only. A step never asks for
// more than the limits allow, so that only a body that passes them is refused.
std::size_t NextBodyRoom(const TTransfer& transfer, std::size_t count) {
    const std::string& sink = transfer.sink;
    const std::size_t needed = sink.size() + count;
    const std::size_t before = sink.size() - transfer.received;  // what the caller had there
    const auto announced = transfer.head.ContentLength();
    if (announced && before + *announced >= needed) return before + *announced;
    std::size_t most = before + transfer.maxResponseBytes;
    if (transfer.share) most = std::min(most, transfer.share->Budget().Limit());
    const std::size_t grown = std::max({needed, kFirstBodyRoom, sink.capacity() / 2 * 3});
    return std::max(needed, std::min(grown, most));
}

// Every growth of the body goes through here, so that its share of the budget covers what the
// body holds.
TVerdict MakeRoom(TTransfer& transfer, std::size_t count) {
    if (transfer.sink.size() + count <= transfer.sink.capacity()) return TVerdict::Granted;
    const std::size_t room = NextBodyRoom(transfer, count);
    if (transfer.share) {
        const TVerdict verdict = transfer.share->Ask(room, transfer.wake);
        if (verdict != TVerdict::Granted) return verdict;
    }
    transfer.sink.reserve(room);
    return TVerdict::Granted;
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<TTransfer*>(user);
    const std::string_view bytes(data, size * count);
    if (transfer.stop == TStop::Status) {
        // A refused answer's body goes to the details only.
        const size_t room = TSendDetails::kRefusedBodyReadLimit - transfer.received;
        transfer.KeepBodyStart(bytes.substr(0, room));
        transfer.received += std::min(room, bytes.size());
        if (bytes.size() <= room) return bytes.size();
        if (transfer.details) transfer.details->BodyBeyondReadLimit = true;
        return 0;
    }
    if (bytes.size() > transfer.maxResponseBytes - transfer.received) {
        transfer.stop = TStop::TooLarge;
        return 0;
    }
    switch (MakeRoom(transfer, bytes.size())) {
        case TVerdict::Granted:
            break;
        case TVerdict::Wait:
            // libcurl keeps these bytes and reads no more until the transfer is resumed.
            transfer.paused = true;
            transfer.TraceInfo("Waiting for other answers to free memory: together they may hold " +
                               std::to_string(transfer.share->Budget().Limit()) + " bytes");
            return CURL_WRITEFUNC_PAUSE;
        case TVerdict::Refused:
            transfer.stop = TStop::OverBudget;
            return 0;
    }
    transfer.sink.append(bytes);
    transfer.KeepBodyStart(bytes);
    transfer.received += bytes.size();
    return bytes.size();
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

// libcurl rewinds the body before it sends the request again: for a sign-in round, or for a resend
// of its own that OnConnected then refuses.
int OnSeekBody(void* user, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<TTransfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > transfer.body.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    transfer.sent = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

void TraceSentOnce(TTransfer& transfer) {
    if (transfer.sentTraced || transfer.bodyBytesOut < transfer.body.size()) return;
    transfer.sentTraced = true;
    transfer.TraceInfo("Sent " + std::to_string(transfer.body.size()) + " bytes");
}

// The request head as it goes out, line by line; libcurl may hand it over in pieces. The body
// itself is only counted.
void TraceRequestOut(TTransfer& transfer, curl_infotype type, std::string_view data) {
    if (type == CURLINFO_DATA_OUT) {
        transfer.bodyBytesOut += data.size();
        TraceSentOnce(transfer);
        return;
    }
    if (type != CURLINFO_HEADER_OUT) return;
    std::string& pending = transfer.pendingRequestLine;
    for (std::size_t newline; (newline = data.find('\n')) != std::string_view::npos;) {
        pending.append(data.substr(0, newline));
        data.remove_prefix(newline + 1);
        const std::string_view line = WithoutLineEnd(pending);
        if (line.empty()) {
            TraceSentOnce(transfer);  // an empty body is out with the head
        } else {
            transfer.Trace(ISendTrace::TKind::RequestHead, RedactedHeaderLine(line));
        }
        pending.clear();
    }
    pending.append(data);
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    TraceRequestOut(*static_cast<TTransfer*>(user), type, std::string_view(data, size));
    return 0;
}

// libcurl calls this once the connection is up (TLS included), before the request goes out, and
// again before each time it would send the request once more in the same transfer.
int OnConnected(void* user, char* peerAddress, char*, int peerPort, int) {
    auto& transfer = *static_cast<TTransfer*>(user);
    if (transfer.requestLeft && !transfer.signInDemandCame) {
        transfer.keptConnectionDied = transfer.errorText;
        transfer.TraceInfo(
            "The kept connection was found closed after the request was sent; it is not sent "
            "again");
        return CURL_PREREQFUNC_ABORT;
    }
    transfer.requestLeft = true;
    transfer.signInDemandCame = false;
    if (!transfer.connectedTraced) {
        transfer.connectedTraced = true;
        transfer.TraceInfo("Connected to " + std::string(peerAddress) + " port " +
                           std::to_string(peerPort));
    }
    return CURL_PREREQFUNC_OK;
}

std::string InvalidUrlMessage(const std::string& address) {
    return "Invalid url '" + AddressWithoutPassword(address) +
           "' - only supports 'http' and 'https' schemes";
}

void AppendHeader(curl_slist*& list, const std::string& line) {
    curl_slist* extended = curl_slist_append(list, line.c_str());
    if (extended == nullptr) throw std::bad_alloc();
    list = extended;
}

// A resend refused on a dead kept connection ends the send as that death would have ended it on
// a connection of its own: with libcurl's text for what it met there, or its text for a close
// without an answer.
CURLcode FailureCode(CURLcode result, const TTransfer& transfer) {
    return transfer.keptConnectionDied ? CURLE_GOT_NOTHING : result;
}

// libcurl refuses a head line longer than it buffers with the code for a failed allocation and
// no text of its own; "Out of memory" would send the user looking for a fault of this machine.
std::string FailureDescription(CURLcode result, const TTransfer& transfer, const char* text) {
    if (const auto& died = transfer.keptConnectionDied) {
        return died->empty() ? "Empty reply from server" : std::string(WithoutLineEnd(*died));
    }
    if (result == CURLE_OUT_OF_MEMORY && !transfer.headDone) {
        return "Response header line longer than " + std::to_string(CURL_MAX_HTTP_HEADER) +
               " bytes";
    }
    return std::string(WithoutLineEnd(text[0] != '\0' ? text : curl_easy_strerror(result)));
}

// One transfer on the lease's multi handle rather than curl_easy_perform, whose wait for the
// socket nothing can cut short: a cancel from another thread wakes curl_multi_poll at once.
// `afterStep` runs after every step of the transfer and says how long the next wait may last;
// none ends the transfer there, as CURLE_OPERATION_TIMEDOUT. None: the transfer was cancelled.
std::optional<CURLcode> RunTransfer(
    const TCurlLease& lease, TSendControl* control,
    const std::function<std::optional<std::chrono::milliseconds>()>& afterStep) {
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
            const auto wait = afterStep();
            if (!wait) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            step = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait->count()), nullptr);
        }
        if (step != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return result;
}

// A body paused for room in the budget goes on once the budget has decided. Granted: libcurl
// hands the kept bytes to the body callback again, which now finds the room. Refused: the
// transfer ends here, as it would have had the callback been told.
void ResumeWhenDecided(TTransfer& transfer, CURL* curl) {
    if (!transfer.paused) return;
    const TVerdict verdict = transfer.share->Verdict();
    if (verdict == TVerdict::Wait) return;
    transfer.paused = false;
    if (verdict == TVerdict::Refused) {
        transfer.stop = TStop::OverBudget;
        return;
    }
    if (const CURLcode resumed = curl_easy_pause(curl, CURLPAUSE_CONT);
        resumed != CURLE_OK && transfer.stop == TStop::None) {
        transfer.resumeFailure = resumed;
    }
}

// How long the next wait for the sockets may last; none once a refused answer's body has had
// its time, or once the transfer cannot go on.
std::optional<std::chrono::milliseconds> NextWait(const TTransfer& transfer) {
    if (transfer.stop == TStop::OverBudget || transfer.resumeFailure) return std::nullopt;
    if (!transfer.refusedBodyDeadline) return kLongestPoll;
    const auto left = *transfer.refusedBodyDeadline - TTransfer::TClock::now();
    if (left <= TTransfer::TClock::duration::zero()) return std::nullopt;
    return std::min(kLongestPoll, std::chrono::ceil<std::chrono::milliseconds>(left));
}

}  // namespace

THTTPReqResp::THTTPReqResp(ICredentialsProvider* credentials, TSendControl* control)
    : credentials_(credentials), control_(control) {}

THTTPReqResp::~THTTPReqResp() {
    responseShare_.reset();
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
    TSendDetails* details = control_ ? &control_->Details() : nullptr;
    if (details) {
        details->Address = AddressWithoutPassword(address_);
        details->RequestBytes = request.size();
    }
    if (!parts_) throw ESOAPHTTPException(InvalidUrlMessage(address_));
    contentType_.clear();
    mimeBoundary_.clear();
    // The caller has had the last body; a new one takes its share afresh.
    ReleaseResponseShare();
    if (responseShare_ && &responseShare_->Budget() != ResponseBudget) responseShare_.reset();
    if (ResponseBudget && !responseShare_) {
        responseShare_ = std::make_unique<TResponseShare>(*ResponseBudget);
    }
    TTransfer transfer(request, response, MaxResponseBytes, responseShare_.get(), details,
                       control_ ? control_->Trace() : nullptr);
    transfer.errorText = errorText_.data();
    transfer.mayAskCredentials = credentials_ != nullptr && request.size() <= kSinglePostLimit;
    try {
        OpenConnection();
        ApplyRequestOptions(transfer);
        transfer.wake = [multi = lease_->Multi()] { curl_multi_wakeup(multi); };
        for (;;) {
            Perform(transfer);
            if (transfer.stop == TStop::None) break;
            if (transfer.stop == TStop::TooLarge) ThrowTooLarge();
            if (transfer.stop == TStop::OverBudget) ThrowOverBudget();
            if (!AcceptCredentials(transfer)) ThrowStatusFailure(transfer);
        }
        ForgetCredentials();
        contentType_ = transfer.head.ContentType();
        mimeBoundary_ = MimeBoundaryOf(contentType_);
        CheckContentType();
    } catch (...) {
        // First: a share still waiting could wake the lease's multi handle.
        ReleaseResponseShare();
        CloseConnection();
        throw;
    }
}

void THTTPReqResp::ResponseDropped() noexcept {
    ReleaseResponseShare();
}

void THTTPReqResp::ReleaseResponseShare() noexcept {
    if (responseShare_) responseShare_->Release();
}

void THTTPReqResp::OpenConnection() {
    if (lease_) return;
    CURLcode failure = CURLE_OK;
    if (!tlsSessions_) tlsSessions_ = std::make_unique<TTlsSessionCache>();
    lease_ = TCurlLease::Open(*tlsSessions_, failure);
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
        SetOn(curl, CURLOPT_SSL_VERIFYPEER, 1L),
        SetOn(curl, CURLOPT_SSL_VERIFYHOST, 2L),
        SetOn(curl, CURLOPT_LOW_SPEED_LIMIT, 1L),
        SetOn(curl, CURLOPT_HEADERFUNCTION, &OnHeaderLine),
        SetOn(curl, CURLOPT_WRITEFUNCTION, &OnBodyBytes),
        SetOn(curl, CURLOPT_READFUNCTION, &OnReadBody),
        SetOn(curl, CURLOPT_SEEKFUNCTION, &OnSeekBody),
        SetOn(curl, CURLOPT_PREREQFUNCTION, &OnConnected),
        SetOn(curl, CURLOPT_DEBUGFUNCTION, &OnDebug),
    };
    for (CURLcode result : results) {
        if (result != CURLE_OK) ThrowPlatformFailure(curl_easy_strerror(result));
    }
}

void THTTPReqResp::ApplyRequestOptions(TTransfer& transfer) {
    CURL* curl = lease_->Handle();

    const std::optional<std::string> action = SOAPActionHeaderValue();
    if (transfer.details) transfer.details->SOAPAction = action.value_or("");
    curl_slist* headers = nullptr;
    try {
        if (action) {
            // "SOAPAction;" is libcurl's way of sending a header with no value at all.
            AppendHeader(headers, action->empty() ? "SOAPAction;" : "SOAPAction: " + *action);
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
    };
    for (CURLcode result : results) {
        if (result != CURLE_OK) ThrowPlatformFailure(curl_easy_strerror(result));
    }
}

// The value of the SOAPAction header as it goes out, quotes included; empty for the header
// without a value, none for no header.
std::optional<std::string> THTTPReqResp::SOAPActionHeaderValue() const {
    if ((InvokeOptions & soNoSOAPActionHeader) != 0) return std::nullopt;
    if (soapAction_.empty() && (InvokeOptions & soNoValueForEmptySOAPAction) != 0) return "";
    if (soapAction_.empty() || soapAction_ == "\"\"") return "\"\"";
    return "\"" + soapAction_ + "\"";
}

void THTTPReqResp::Perform(TTransfer& transfer) {
    transfer.Restart();
    errorText_[0] = '\0';
    if (control_) control_->ThrowIfCancelled();
    transfer.TraceInfo("Connecting to " + HostAndPort());
    lease_->ForgetTriedPeer();
    ReportProgress(transfer);
    std::optional<CURLcode> result = RunTransfer(*lease_, control_, [&] {
        ReportProgress(transfer);
        ResumeWhenDecided(transfer, lease_->Handle());
        return NextWait(transfer);
    });
    if (!result) throw EAbort();
    if (transfer.resumeFailure) result = transfer.resumeFailure;
    // The step that ended the transfer is reported too: without it the progress stays on the
    // figures before the last bytes, short of the whole answer.
    ReportProgress(transfer);
    RecordEnd(transfer, *result);
    if (*result != CURLE_OK && transfer.stop == TStop::None) {
        const CURLcode code = FailureCode(*result, transfer);
        const std::string description = FailureDescription(code, transfer, errorText_.data());
        RecordFailure(transfer, code, description);
        ThrowPlatformFailure(description);
    }
}

// The peer and, after an answer, how much of its body came.
void THTTPReqResp::RecordEnd(TTransfer& transfer, int result) const {
    if (transfer.head.Status() != 0) {
        transfer.TraceInfo("Received " + std::to_string(transfer.received) + " bytes");
    }
    if (transfer.details == nullptr) return;
    TSendDetails& details = *transfer.details;
    CURL* curl = lease_->Handle();
    const char* peerAddress = nullptr;
    long peerPort = 0;
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &peerAddress);
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &peerPort);
    if (peerAddress != nullptr && peerAddress[0] != '\0') {
        details.PeerAddress = peerAddress;
        details.PeerPort = peerPort;
    } else {
        details.PeerAddress = lease_->TriedPeer().Address;
        details.PeerPort = lease_->TriedPeer().Port;
    }
    if (result == CURLE_OK && transfer.headDone) details.BodySize = transfer.received;
}

void THTTPReqResp::RecordFailure(const TTransfer& transfer, int result,
                                 const std::string& description) const {
    const auto code = static_cast<CURLcode>(result);
    CURL* curl = lease_->Handle();
    TPhaseClues clues = PhaseCluesOf(curl);
    clues.Tls = parts_->Scheme == "https";
    clues.ToSend = transfer.body.size();
    clues.HeadCame = transfer.head.Status() != 0;
    TTransferFailure failure;
    // The request of a refused resend was out on the kept connection when it died.
    failure.Phase =
        transfer.keptConnectionDied ? TExchangePhase::Waiting : FailedPhase(code, clues);
    failure.CurlCode = result;
    failure.CurlName = CurlCodeName(result);
    failure.CurlText = description;
    failure.TlsVerification = TlsVerdict(curl, code, description);
    transfer.TraceInfo(FailureLine(failure));
    if (!failure.TlsVerification.empty()) {
        transfer.TraceInfo("TLS certificate check: " + failure.TlsVerification);
    }
    if (transfer.details) transfer.details->Failure = std::move(failure);
}

std::string THTTPReqResp::HostAndPort() const {
    return parts_->Host + ":" + std::to_string(parts_->Port);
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
    progress.Peer = HostAndPort();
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
    if (WillTryNegotiate(challenge, signIn)) {
        signIn.negotiateTried = true;
        signIn.scheme = CURLAUTH_NEGOTIATE;
        // libcurl signs in only with a user name set; an empty one leaves the ticket to speak.
        UseCredentials(forProxy, CURLAUTH_NEGOTIATE, TCredentials{});
        return true;
    }

    const TPasswordScheme* scheme = PreferredPasswordScheme(challenge);
    if (scheme == nullptr) return false;
    const TCredentialsQuestion question{
        .Address = AddressWithoutPassword(address_),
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
    throw ESOAPHTTPException(std::string(WithoutLineEnd(description)) +
                             " - URL:" + AddressWithoutPassword(address_) +
                             " - SOAPAction:" + (quoteEmpty ? "\"\"" : soapAction_));
}

void THTTPReqResp::ThrowStatusFailure(const TTransfer& transfer) const {
    const int status = transfer.head.Status();
    throw ESOAPHTTPException(transfer.head.Reason() + " (" + std::to_string(status) + ") - '" +
                                 AddressWithoutPassword(address_) + "'",
                             status);
}

void THTTPReqResp::ThrowTooLarge() const {
    throw ESOAPHTTPException("The response is larger than the limit of " +
                             std::to_string(MaxResponseBytes) +
                             " bytes - URL:" + AddressWithoutPassword(address_));
}

void THTTPReqResp::ThrowOverBudget() const {
    throw ESOAPHTTPException("The responses received at once would pass the limit of " +
                             std::to_string(ResponseBudget->Limit()) +
                             " bytes - URL:" + AddressWithoutPassword(address_));
}
