// What one libcurl transfer of the HTTP exchange works on, and the callbacks through which libcurl
// hands it the answer, asks it for the request body and tells it how the request goes out.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/Credentials.h"
#include "common/SendControl.h"
#include "common/SendDetails.h"
#include "transport/ResponseBudget.h"
#include "transport/ResponseHead.h"

bool IsAuthDemand(int status);

// What one transfer works on; the callbacks reach it through their user pointer.
struct TTransfer {
    // Where the exchange stands. libcurl may send the request more than once in one transfer (a
    // sign-in round, or a resend of its own), so it may go round from Waiting again.
    enum class TPlace {
        Unsent,        // no request has been let out in this transfer
        Waiting,       // a request has been let out; no head has begun since
        InHead,        // between a status line and the empty line that ends its head
        BetweenHeads,  // a head ended that is not the answer: an interim one or a handshake step
        InBody,        // the answer's head has ended; body bytes may follow
    };
    // Why the exchange does not end as an answer: decided while libcurl runs, through Stop only,
    // and read once libcurl is done.
    enum class TStop {
        None,
        Refused,             // a failure status: sign in again, or fail with it (body read first)
        TooLarge,            // the body passes the transport's limit
        OverBudget,          // the body would pass the budget shared with other sends
        ResumeFailed,        // libcurl did not take up a body paused for the budget
        KeptConnectionDied,  // libcurl would send the request again on a new connection
    };
    using TClock = std::chrono::steady_clock;

    // How the exchange signs in with the server or with the proxy, over all its rounds.
    struct TSignIn {
        unsigned long scheme = CURLAUTH_NONE;  // what libcurl was last told to use
        bool negotiateTried = false;           // Negotiate with the system's ticket, no password
        bool givenUnused = false;    // credentials given beforehand, not yet tried on this side
        bool passwordGiven = false;  // a user name and password went out
        // The question whose answer went out last, until the provider hears that it worked.
        std::optional<TCredentialsQuestion> answered;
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
        place = TPlace::Unsent;
        sent = 0;
        received = 0;
        head = TResponseHead();
        stop = TStop::None;
        stopCode = CURLE_OK;
        stopText.clear();
        paused = false;
        refusedBodyDeadline.reset();
        pendingRequestLine.clear();
        bodyBytesOut = 0;
        connectedTraced = false;
        sentTraced = false;
        if (details) {
            // Only the last round of the exchange counts.
            details->PeerAddress.clear();
            details->PeerPort = 0;
            details->Failure.reset();
            details->Tls.reset();
            details->RequestBodyLeft = false;
            ForgetAnswer(*details);
        }
    }

    // The one way a transfer is stopped; the first reason stands. `code` and `text` keep what
    // libcurl said: the code of a failed resume, the error text a dead kept connection left.
    void Stop(TStop reason, CURLcode code = CURLE_OK, std::string_view text = {}) {
        if (stop != TStop::None) return;
        stop = reason;
        stopCode = code;
        stopText = text;
    }

    bool HeadDone() const { return place == TPlace::InBody; }

    // libcurl sends the request again within one transfer for a sign-in round, and also, on its
    // own, when a kept connection died before an answer came: the service may have read the
    // request and started its job then, so only the former may go.
    bool SignInDemandCame() const {
        return place != TPlace::Unsent && place != TPlace::Waiting && IsAuthDemand(head.Status());
    }

    // A new head replaces what an earlier one left (an interim head, a refused round).
    static void ForgetAnswer(TSendDetails& record) {
        record.StatusLine.clear();
        record.ResponseHeaders.clear();
        record.ContentType.clear();
        record.BodyStart.clear();
        record.BodySize.reset();
        record.BodyBeyondReadLimit = false;
        record.FinalStatus.reset();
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

    TPlace place = TPlace::Unsent;
    std::string_view body;
    std::size_t sent = 0;
    std::string& sink;
    std::size_t received = 0;  // body bytes taken, into the sink or (refused) the details
    std::size_t maxResponseBytes;
    TResponseShare* share;  // none: the body answers to maxResponseBytes alone
    // Wakes the transfer's wait for the sockets; the share calls it when its wait ends.
    std::function<void()> wake;
    bool paused = false;  // the body waits for room in the share's budget
    TResponseHead head;
    TStop stop = TStop::None;
    CURLcode stopCode = CURLE_OK;
    std::string stopText;

    // A 401 or 407 with a scheme we answer makes the transport ask for credentials.
    bool mayAskCredentials = false;
    // Who answers the demands (not owned); none: nobody.
    const ICredentialsProvider* credentials = nullptr;
    // A refused answer's body is read for the details until then at the latest.
    std::optional<TClock::time_point> refusedBodyDeadline;

    TSendDetails* details;  // none: nobody asked for the details
    ISendTrace* trace;      // none: nobody listens
    std::string pendingRequestLine;
    std::size_t bodyBytesOut = 0;
    bool connectedTraced = false;
    bool sentTraced = false;
    const char* errorText = "";  // libcurl's error buffer
    // An https exchange reads its TLS session through the handle once the connection is up.
    CURL* handle = nullptr;
    bool readsTls = false;
    TSignIn server;
    TSignIn proxy;
};

template <typename T>
CURLcode SetOn(CURL* curl, CURLoption option, T value) {
    return curl_easy_setopt(curl, option, value);
}

using TStop = TTransfer::TStop;
using TPlace = TTransfer::TPlace;
using TVerdict = TResponseShare::TVerdict;

// The schemes that take a password, in the order they are preferred when several are offered.
struct TPasswordScheme {
    bool TAuthChallenge::*Offered;
    unsigned long Auth;
    const char* Name;
    int Feature;  // what libcurl must have been built with; 0 for none
};
const TPasswordScheme* PreferredPasswordScheme(const TAuthChallenge& challenge);
// The demand is answered with a password, as far as the provider and the offered schemes go.
bool WillAskPassword(const TTransfer& transfer, const TTransfer::TSignIn& signIn,
                     const TAuthChallenge& challenge);
// Negotiate is tried once per side, with the system's Kerberos ticket and no prompt.
bool WillTryNegotiate(const TAuthChallenge& challenge, const TTransfer::TSignIn& signIn);

// libcurl's callbacks; each takes the transfer as its user pointer.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user);
size_t OnBodyBytes(char* data, size_t size, size_t count, void* user);
size_t OnReadBody(char* buffer, size_t size, size_t count, void* user);
int OnSeekBody(void* user, curl_off_t offset, int origin);
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user);
int OnConnected(void* user, char* peerAddress, char*, int peerPort, int);
