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
#include "transport/Transfer.h"

static_assert(CURL_ERROR_SIZE <= 256, "the error buffer must hold libcurl's longest message");

namespace {

// The longest wait for the sockets before the transfer's own checks run again.
constexpr std::chrono::milliseconds kLongestPoll{1000};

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
        details->Address = ShownAddress();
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
    failure.Phase = transfer.keptConnectionDied ? TSendPhase::Waiting : FailedPhase(code, clues);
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

std::string THTTPReqResp::ShownAddress() const {
    return AddressWithoutPassword(address_);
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

void THTTPReqResp::CheckContentType() const {
    if (IsRefusedContentType(contentType_)) {
        throw ESOAPHTTPException("Received content of invalid Content-Type setting: " +
                                 contentType_ + " - SOAP expects \"text/xml\"");
    }
}

void THTTPReqResp::ThrowPlatformFailure(std::string description) const {
    const bool quoteEmpty =
        soapAction_.empty() && (InvokeOptions & soNoValueForEmptySOAPAction) == 0;
    throw ESOAPHTTPException(std::string(WithoutLineEnd(description)) + " - URL:" + ShownAddress() +
                             " - SOAPAction:" + (quoteEmpty ? "\"\"" : soapAction_));
}

void THTTPReqResp::ThrowStatusFailure(const TTransfer& transfer) const {
    const int status = transfer.head.Status();
    throw ESOAPHTTPException(
        transfer.head.Reason() + " (" + std::to_string(status) + ") - '" + ShownAddress() + "'",
        status);
}

void THTTPReqResp::ThrowTooLarge() const {
    throw ESOAPHTTPException("The response is larger than the limit of " +
                             std::to_string(MaxResponseBytes) + " bytes - URL:" + ShownAddress());
}

void THTTPReqResp::ThrowOverBudget() const {
    throw ESOAPHTTPException("The responses received at once would pass the limit of " +
                             std::to_string(ResponseBudget->Limit()) +
                             " bytes - URL:" + ShownAddress());
}
