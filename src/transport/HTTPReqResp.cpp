#include "transport/HTTPReqResp.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "common/Exceptions.h"
#include "common/SendDetails.h"
#include "common/TrimText.h"
#include "transport/CurlFailure.h"
#include "transport/CurlHandlePool.h"
#include "transport/ResponseBudget.h"
#include "transport/ResponseHead.h"
#include "transport/Transfer.h"

namespace {

// The longest wait for the sockets before the transfer's own checks run again.
constexpr std::chrono::milliseconds kLongestPoll{1000};

std::string InvalidUrlMessage(const std::string& address) {
    return "Invalid url '" + AddressWithoutPassword(address) +
           "' - only supports 'http' and 'https' schemes";
}

// libcurl refuses a head line longer than it buffers with the code for a failed allocation and
// no text of its own; "Out of memory" would send the user looking for a fault of this machine.
std::string FailureDescription(CURLcode result, const TTransfer& transfer, const char* text) {
    if (result == CURLE_OUT_OF_MEMORY && !transfer.HeadDone()) {
        return "Response header line longer than " + std::to_string(CURL_MAX_HTTP_HEADER) +
               " bytes";
    }
    return std::string(TrimLineEnd(text[0] != '\0' ? text : curl_easy_strerror(result)));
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
        transfer.Stop(TStop::OverBudget);
        return;
    }
    // The bytes handed over again may themselves stop the transfer; that reason stands.
    if (const CURLcode resumed = curl_easy_pause(curl, CURLPAUSE_CONT); resumed != CURLE_OK) {
        transfer.Stop(TStop::ResumeFailed, resumed);
    }
}

// How long the next wait for the sockets may last; none once a refused answer's body has had
// its time, or once the transfer cannot go on.
std::optional<std::chrono::milliseconds> NextWait(const TTransfer& transfer) {
    if (transfer.stop == TStop::OverBudget || transfer.stop == TStop::ResumeFailed) {
        return std::nullopt;
    }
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
    transfer.mayAskCredentials = credentials_ != nullptr && request.size() <= kSinglePostLimit;
    transfer.proxy.givenUnused = !Connection.ProxyUserName.empty();
    transfer.credentials = credentials_;
    try {
        ChooseSendProxy(transfer);
        OpenConnection();
        ApplyConnectionOptions(Connection, proxy_.Proxy);
        ApplyRequestOptions(transfer);
        transfer.errorText = lease_->ErrorText();
        transfer.handle = lease_->Handle();
        transfer.readsTls = parts_->Scheme == "https";
        transfer.wake = [multi = lease_->Multi()] { curl_multi_wakeup(multi); };
        // The time limit is the whole exchange's, every sign-in round together: a round has
        // what the ones before it left. The time a person takes to answer a prompt between
        // rounds is not the service's, and is not counted.
        std::chrono::milliseconds left = TotalTimeout - proxyChoiceTook_;
        for (;;) {
            const auto roundStart = std::chrono::steady_clock::now();
            const int result = Perform(transfer);
            left -= std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 roundStart);
            if (!SignsInAgain(transfer, result)) break;
            // Another round of the same transfer, with the credentials now set. At least a
            // millisecond: libcurl takes 0 for no limit at all.
            const long roundLimit = std::max<long>(1, static_cast<long>(left.count()));
            if (TotalTimeout.count() > 0) {
                ThrowIfRefused(SetOn(lease_->Handle(), CURLOPT_TIMEOUT_MS, roundLimit));
            }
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
        ApplyHandleOptions();
    } catch (...) {
        CloseConnection();
        throw;
    }
}

void THTTPReqResp::CloseConnection() noexcept {
    lease_.reset();
}

int THTTPReqResp::Perform(TTransfer& transfer) {
    transfer.Restart();
    tlsWatch_.Forget();
    lease_->ForgetErrorText();
    if (control_) control_->ThrowIfCancelled();
    transfer.TraceInfo("Connecting to " + HostAndPort() + ProxyNote());
    lease_->ForgetTriedPeer();
    ReportProgress(transfer);
    std::optional<CURLcode> result = RunTransfer(*lease_, control_, [&] {
        ReportProgress(transfer);
        ResumeWhenDecided(transfer, lease_->Handle());
        return NextWait(transfer);
    });
    RecordBodyLeft(transfer);
    if (!result) throw EAbort();
    // The step that ended the transfer is reported too: without it the progress stays on the
    // figures before the last bytes, short of the whole answer.
    ReportProgress(transfer);
    RecordEnd(transfer, *result);
    return *result;
}

// The one reading of how a transfer ended, once libcurl is done with it: the reason it was
// stopped for, else libcurl's result. True when the exchange goes on with a sign-in round.
bool THTTPReqResp::SignsInAgain(TTransfer& transfer, int curlResult) {
    auto result = static_cast<CURLcode>(curlResult);
    ReportCredentialsThatWorked(transfer);
    switch (transfer.stop) {
        case TStop::Refused:
            if (AcceptCredentials(transfer)) return true;
            ThrowStatusFailure(transfer);
        case TStop::TooLarge:
            ThrowTooLarge();
        case TStop::OverBudget:
            ThrowOverBudget();
        case TStop::KeptConnectionDied:
            // The send ends as that death would have ended it on a connection of its own: with
            // libcurl's text for what it met there, or its text for a close without an answer.
            FailOnPlatform(transfer, CURLE_GOT_NOTHING,
                           transfer.stopText.empty() ? "Empty reply from server"
                                                     : std::string(TrimLineEnd(transfer.stopText)),
                           TSendPhase::Waiting);
        case TStop::ResumeFailed:
            result = transfer.stopCode;
            break;
        case TStop::None:
            break;
    }
    if (result == CURLE_OK) return false;
    if (AcceptTunnelCredentials(transfer)) return true;
    FailOnPlatform(transfer, result, FailureDescription(result, transfer, lease_->ErrorText()));
}

// Whether the service may have the request once the round is over, however it ended: libcurl
// counts only body bytes handed to the connection, never the head's.
void THTTPReqResp::RecordBodyLeft(TTransfer& transfer) const {
    if (transfer.details == nullptr) return;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(lease_->Handle(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
    if (uploaded > 0) transfer.details->RequestBodyLeft = true;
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
    if (result == CURLE_OK && transfer.HeadDone()) details.BodySize = transfer.received;
}

// The request of a refused resend was out on the kept connection when it died: `knownPhase` says
// so where libcurl's figures would not.
void THTTPReqResp::FailOnPlatform(const TTransfer& transfer, int result,
                                  const std::string& description,
                                  std::optional<TSendPhase> knownPhase) const {
    RecordFailure(transfer, result, description, knownPhase);
    ThrowPlatformFailure(description);
}

void THTTPReqResp::RecordFailure(const TTransfer& transfer, int result,
                                 const std::string& description,
                                 std::optional<TSendPhase> knownPhase) const {
    const auto code = static_cast<CURLcode>(result);
    CURL* curl = lease_->Handle();
    TPhaseClues clues = PhaseCluesOf(curl);
    clues.Tls = parts_->Scheme == "https";
    clues.ToSend = transfer.body.size();
    clues.HeadCame = transfer.head.Status() != 0;
    TTransferFailure failure;
    failure.Phase = knownPhase.value_or(FailedPhase(code, clues));
    failure.CurlCode = result;
    failure.CurlName = CurlCodeName(result);
    failure.CurlText = description;
    failure.TlsVerification = TlsVerdict(curl, code, description);
    // The request went out with the client's end of the handshake, but the service refused the
    // client before its TLS handed anything on: the send never reached the service.
    if (tlsWatch_.RefusedInHandshake()) {
        failure.Phase = TSendPhase::TlsHandshake;
        if (transfer.details) transfer.details->RequestBodyLeft = false;
    }
    transfer.TraceInfo(FailureLine(failure));
    if (!failure.TlsVerification.empty()) {
        transfer.TraceInfo("TLS certificate check: " + failure.TlsVerification);
    }
    if (transfer.details) transfer.details->Failure = std::move(failure);
}

std::string THTTPReqResp::ShownAddress() const {
    return AddressWithoutPassword(address_);
}

// Asked on the thread that runs the send: the desktop's settings may take a while to read, a PAC
// script to run. That time is the send's: it counts against the limits of connecting and of the
// whole exchange, and a cancel ends the wait.
void THTTPReqResp::ChooseSendProxy(const TTransfer& transfer) {
    const auto started = std::chrono::steady_clock::now();
    TDesktopProxyWait wait{.Deadline = {}, .Control = control_, .BeforeAsking = [&] {
                               transfer.TraceInfo("Asking the desktop's proxy settings");
                           }};
    for (const std::chrono::milliseconds limit : {ConnectTimeout, TotalTimeout}) {
        if (limit.count() <= 0) continue;
        const auto deadline = started + limit;
        if (!wait.Deadline || deadline < *wait.Deadline) wait.Deadline = deadline;
    }
    proxy_ = ChooseProxy(Connection, *parts_,
                         SystemProxySources ? *SystemProxySources : ProcessProxySources(), wait);
    proxyChoiceTook_ =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The one naming of the proxy that every line and record shows, its password masked.
    proxyShown_ = {.Address = AddressWithoutPassword(proxy_.Proxy),
                   .Source = ProxySourceText(proxy_.Source),
                   .DirectBecause = proxy_.DirectBecause};
    transfer.TraceInfo("Proxy: " + ProxyUsedText(proxyShown_));
    if (transfer.details) transfer.details->Proxy = proxyShown_;
    if (proxy_.TimedOut) FailProxyChoice(transfer);
}

// The desktop's settings did not answer within the limits: the send ends as one that could not
// connect in time, before any connection was tried.
void THTTPReqResp::FailProxyChoice(const TTransfer& transfer) const {
    const long limit = static_cast<long>(proxyChoiceTook_.count());
    const std::string description = "The desktop's proxy settings gave no answer within " +
                                    std::to_string(limit) + " milliseconds";
    TTransferFailure failure;
    failure.Phase = TSendPhase::Connecting;
    failure.CurlCode = CURLE_OPERATION_TIMEDOUT;
    failure.CurlName = CurlCodeName(CURLE_OPERATION_TIMEDOUT);
    failure.CurlText = description;
    transfer.TraceInfo(FailureLine(failure));
    if (transfer.details) transfer.details->Failure = std::move(failure);
    ThrowPlatformFailure(description);
}

// What is left of `limit` once the proxy was chosen; 0 (no limit) stays 0, and what is left is
// at least a millisecond, as libcurl takes 0 for none.
long THTTPReqResp::LimitLeft(std::chrono::milliseconds limit) const {
    if (limit.count() <= 0) return 0;
    return std::max<long>(1, static_cast<long>((limit - proxyChoiceTook_).count()));
}

std::string THTTPReqResp::ProxyNote() const {
    if (!proxyShown_.Address.empty()) return " through the proxy " + proxyShown_.Address;
    if (Connection.Proxy == TConnectionOptions::kDirect) return " directly, without a proxy";
    return {};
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
        if (transfer.HeadDone()) progress.ToReceive = transfer.head.ContentLength();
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
    throw ESOAPHTTPException(std::string(TrimLineEnd(description)) + " - URL:" + ShownAddress() +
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
