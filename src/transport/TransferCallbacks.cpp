// libcurl's callbacks for one transfer: the answer's head and body as they come, the request
// body as it goes out, and the check before the request leaves that it is never sent twice.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "common/TrimText.h"
#include "transport/HTTPReqResp.h"
#include "transport/TlsSession.h"
#include "transport/Transfer.h"

namespace {

// How long a refused answer's body may keep the send waiting once its head is in: long enough
// for a page a server has at hand, short enough that a server which stops after the head does
// not hold up the failure.
constexpr std::chrono::seconds kRefusedBodyWait{2};

bool IsFailureStatus(int status) {
    return status >= 300 && status != 500;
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

constexpr TPasswordScheme kPasswordSchemes[] = {
    {&TAuthChallenge::NTLM, CURLAUTH_NTLM, "NTLM", CURL_VERSION_NTLM},
    {&TAuthChallenge::Digest, CURLAUTH_DIGEST, "Digest", 0},
    {&TAuthChallenge::Basic, CURLAUTH_BASIC, "Basic", 0},
};

// The transport signs in again at the end of such a head (asking the user, or with the system's
// ticket); the next round should not wait for a body first.
bool WillAskCredentials(const TTransfer& transfer) {
    const int status = transfer.head.Status();
    if (!IsAuthDemand(status) || transfer.body.size() > THTTPReqResp::kSinglePostLimit) {
        return false;
    }
    const TAuthChallenge& challenge = transfer.head.Challenge();
    const TTransfer::TSignIn& signIn = status == 407 ? transfer.proxy : transfer.server;
    if (signIn.givenUnused && PreferredPasswordScheme(challenge) != nullptr) return true;
    if (!transfer.mayAskCredentials) return false;
    return WillTryNegotiate(challenge, signIn) || WillAskPassword(transfer, signIn, challenge);
}

// The demand follows a password given on that side: it was refused. Were the body read, libcurl
// would answer the demand on its own with the same password (Digest, with the new challenge):
// such an exchange ends at that head, whether the user is asked again or not.
bool PasswordRefused(const TTransfer& transfer) {
    const int status = transfer.head.Status();
    return IsAuthDemand(status) && (status == 407 ? transfer.proxy : transfer.server).passwordGiven;
}

// Every head line goes to the trace; the last head's lines go to the details. Lines after the
// end of the head (trailers) belong to no head.
void RecordHeadLine(TTransfer& transfer, TResponseHead::TLine kind, std::string_view line) {
    using TLine = TResponseHead::TLine;
    if (kind != TLine::Status && transfer.place != TPlace::InHead) return;
    if (kind == TLine::End) {
        transfer.place = TPlace::BetweenHeads;
        if (transfer.details && !transfer.head.Interim()) {
            transfer.details->ContentType = transfer.head.ContentType();
            transfer.details->BodySize = transfer.head.ContentLength();
        }
        return;
    }
    transfer.Trace(ISendTrace::TKind::ResponseHead, line);
    if (kind == TLine::Status) transfer.place = TPlace::InHead;
    if (transfer.details == nullptr) return;
    if (kind == TLine::Status) {
        TTransfer::ForgetAnswer(*transfer.details);
        transfer.details->StatusLine = line;
        // libcurl hands over a status line only once it is whole and reads as HTTP.
        if (transfer.head.Status() >= 200) transfer.details->FinalStatus = transfer.head.Status();
    } else {
        transfer.details->ResponseHeaders.emplace_back(line);
    }
}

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
        const std::string_view line = TrimLineEnd(pending);
        if (line.empty()) {
            TraceSentOnce(transfer);  // an empty body is out with the head
        } else {
            transfer.Trace(ISendTrace::TKind::RequestHead, RedactedHeaderLine(line));
        }
        pending.clear();
    }
    pending.append(data);
}

// Read for every request: a sign-in round may have had to connect anew, and a kept connection
// serves a later exchange with the session it was made with. Traced with the connection, once.
void ReadTlsSession(TTransfer& transfer, bool traced) {
    if (!transfer.readsTls || (transfer.details == nullptr && transfer.trace == nullptr)) return;
    std::optional<TTlsDetails> tls = TlsSessionOf(transfer.handle);
    if (tls && !traced) {
        for (const std::string& line : TlsSessionLines(*tls)) transfer.TraceInfo(line);
    }
    if (transfer.details) transfer.details->Tls = std::move(tls);
}

}  // namespace

bool IsAuthDemand(int status) {
    return status == 401 || status == 407;
}

const TPasswordScheme* PreferredPasswordScheme(const TAuthChallenge& challenge) {
    for (const TPasswordScheme& scheme : kPasswordSchemes) {
        if (challenge.*scheme.Offered && (scheme.Feature == 0 || CurlHas(scheme.Feature))) {
            return &scheme;
        }
    }
    return nullptr;
}

bool WillAskPassword(const TTransfer& transfer, const TTransfer::TSignIn& signIn,
                     const TAuthChallenge& challenge) {
    const bool forProxy = &signIn == &transfer.proxy;
    if (!transfer.credentials->Answers(forProxy, signIn.passwordGiven)) return false;
    return PreferredPasswordScheme(challenge) != nullptr;
}

bool WillTryNegotiate(const TAuthChallenge& challenge, const TTransfer::TSignIn& signIn) {
    return challenge.Negotiate && !signIn.negotiateTried && CurlHas(CURL_VERSION_SPNEGO);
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
    const bool endsHead = line == TResponseHead::TLine::End && transfer.place == TPlace::InHead;
    RecordHeadLine(transfer, line, TrimLineEnd(raw));
    if (HandshakeGoesOn(transfer)) return length;
    if (!endsHead || transfer.head.Interim()) return length;

    transfer.place = TPlace::InBody;
    const int status = transfer.head.Status();
    const auto announced = transfer.head.ContentLength();
    if (IsFailureStatus(status)) {
        transfer.Stop(TStop::Refused);
        if (WillAskCredentials(transfer) || PasswordRefused(transfer)) return 0;
        if (transfer.details && announced && *announced > TSendDetails::kRefusedBodyReadLimit) {
            transfer.details->BodyBeyondReadLimit = true;
        }
        transfer.refusedBodyDeadline = TTransfer::TClock::now() + kRefusedBodyWait;
        return length;
    }
    if (announced && *announced > transfer.maxResponseBytes) {
        transfer.Stop(TStop::TooLarge);
        return 0;
    }
    return length;
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<TTransfer*>(user);
    const std::string_view bytes(data, size * count);
    if (transfer.stop == TStop::Refused) {
        // A refused answer's body goes to the details only.
        const size_t room = TSendDetails::kRefusedBodyReadLimit - transfer.received;
        transfer.KeepBodyStart(bytes.substr(0, room));
        transfer.received += std::min(room, bytes.size());
        if (bytes.size() <= room) return bytes.size();
        if (transfer.details) transfer.details->BodyBeyondReadLimit = true;
        return 0;
    }
    if (bytes.size() > transfer.maxResponseBytes - transfer.received) {
        transfer.Stop(TStop::TooLarge);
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
            transfer.Stop(TStop::OverBudget);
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

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    TraceRequestOut(*static_cast<TTransfer*>(user), type, std::string_view(data, size));
    return 0;
}

// libcurl calls this once the connection is up (TLS included), before the request goes out, and
// again before each time it would send the request once more in the same transfer.
int OnConnected(void* user, char* peerAddress, char*, int peerPort, int) {
    auto& transfer = *static_cast<TTransfer*>(user);
    if (transfer.place != TPlace::Unsent && !transfer.SignInDemandCame()) {
        transfer.Stop(TStop::KeptConnectionDied, CURLE_OK, transfer.errorText);
        // libcurl counts afresh for the new connection by now; what it let out on the old one
        // may have reached the service.
        if (transfer.details) transfer.details->RequestBodyLeft = true;
        transfer.TraceInfo(
            "The kept connection was found closed after the request was sent; it is not sent "
            "again");
        return CURL_PREREQFUNC_ABORT;
    }
    // The demand that makes libcurl send the request again is no answer to the request now
    // going out.
    if (transfer.place != TPlace::Unsent && transfer.details) {
        transfer.details->FinalStatus.reset();
    }
    transfer.place = TPlace::Waiting;
    const bool traced = transfer.connectedTraced;
    if (!traced) {
        transfer.connectedTraced = true;
        transfer.TraceInfo("Connected to " + std::string(peerAddress) + " port " +
                           std::to_string(peerPort));
    }
    ReadTlsSession(transfer, traced);
    return CURL_PREREQFUNC_OK;
}
