// The HTTP exchange of one call, on libcurl: one POST of the request to the address, the status
// and content-type checks, and the whole response body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Credentials.h"
#include "common/SendControl.h"
#include "common/SendDetails.h"
#include "transport/AddressSplit.h"
#include "transport/ConnectionOptions.h"
#include "transport/ContentTypeRules.h"
#include "transport/SystemProxy.h"
#include "transport/TlsFileCheck.h"
#include "transport/TlsHandshakeWatch.h"
#include "transport/WebNode.h"

enum TWebServiceInvokeOption : unsigned {
    soNoValueForEmptySOAPAction = 1u << 0,
    soNoSOAPActionHeader = 1u << 1,
};

struct TTransfer;
class TCurlLease;
class TTlsSessionCache;
class TResponseBudget;
class TResponseShare;
struct TAuthChallenge;

class THTTPReqResp : public IWebNode {
  public:
    // Bodies up to this size go out from the caller's buffer in one piece; longer ones are
    // streamed in pieces of this size. Only the former may be sent again after a 401 or 407.
    static constexpr std::size_t kSinglePostLimit = 32768;

    // `credentials` answers a 401 or 407 (not owned; nullptr: such a demand fails the send).
    // `control` (not owned; may be nullptr) hears how far each exchange has got and may cancel
    // it: the exchange then ends with EAbort and its connection is closed. Its details receive
    // what the exchange got to, and its trace, when set, each step as it happens.
    explicit THTTPReqResp(ICredentialsProvider* credentials = nullptr,
                          TSendControl* control = nullptr);
    ~THTTPReqResp() override;
    THTTPReqResp(const THTTPReqResp&) = delete;
    THTTPReqResp& operator=(const THTTPReqResp&) = delete;

    void SetURL(const std::string& address) override;
    void SetSOAPAction(const std::string& action) override { soapAction_ = action; }
    void Execute(std::string_view request, std::string& response) override;
    void ResponseDropped() noexcept override;
    std::string MimeBoundary() const override { return mimeBoundary_; }

    // Settings; the system leaves them at these defaults.
    std::string Agent = "Quorvane SOAP 1.2";
    bool UseUTF8InHeader = true;
    unsigned InvokeOptions = 0;
    // Connecting, including the TLS handshake, gives up after this long.
    std::chrono::milliseconds ConnectTimeout{60000};
    // A transfer that moves no byte for this long fails. libcurl judges this by the average
    // rate over the last few seconds, less than 1 byte a second.
    std::chrono::seconds StallTimeout{60};
    // One exchange, connecting included, gives up after this long: a server that trickles a
    // byte a second or more never stalls, and the size limit alone would let it hold up the send
    // for years. Ten minutes brings the largest response accepted at under 0.5 MB/s.
    std::chrono::milliseconds TotalTimeout{600000};
    // A response body beyond this size fails instead of exhausting memory.
    static constexpr std::size_t kMaxResponseBytes = std::size_t{256} * 1024 * 1024;
    std::size_t MaxResponseBytes = kMaxResponseBytes;
    // Shared with the transports of other sends that run at the same time (not owned; nullptr:
    // this send's own limit alone applies). The body takes its share as it comes in, waiting
    // while other bodies fill the budget, and gives it back once the caller drops it.
    TResponseBudget* ResponseBudget = nullptr;
    // How the connection is made, through which proxy, and what it trusts, beside the address.
    TConnectionOptions Connection;
    // Where the system's proxy settings are read when Connection names no proxy (not owned);
    // nullptr: the process's environment and the desktop's settings.
    const TSystemProxySources* SystemProxySources = nullptr;

    const std::string& URL() const { return address_; }
    const std::string& ContentType() const { return contentType_; }

  private:
    void OpenConnection();
    void CloseConnection() noexcept;
    // The handle's set-up (TransferSetup.cpp); each raises the platform failure for an option
    // libcurl refuses.
    void ThrowIfRefused(int result) const;
    void ApplyHandleOptions();
    void ApplyConnectionOptions(const TConnectionOptions& options, const std::string& proxy);
    // Decides the send's proxy, once, and tells the details and the trace.
    void ChooseSendProxy(const TTransfer& transfer);
    [[noreturn]] void FailProxyChoice(const TTransfer& transfer) const;
    // A time limit in libcurl's milliseconds, less the time the proxy's choice took.
    long LimitLeft(std::chrono::milliseconds limit) const;
    void ApplyRequestOptions(TTransfer& transfer);
    std::optional<std::string> SOAPActionHeaderValue() const;
    // libcurl's result of one transfer; raises EAbort when it was cancelled.
    int Perform(TTransfer& transfer);
    bool SignsInAgain(TTransfer& transfer, int result);
    void RecordBodyLeft(TTransfer& transfer) const;
    void RecordEnd(TTransfer& transfer, int result) const;
    [[noreturn]] void FailOnPlatform(const TTransfer& transfer, int result,
                                     const std::string& description,
                                     std::optional<TSendPhase> knownPhase = {}) const;
    void RecordFailure(const TTransfer& transfer, int result, const std::string& description,
                       std::optional<TSendPhase> knownPhase) const;
    std::string HostAndPort() const;
    // " through the proxy ..." for the trace's "Connecting to" line; empty when nothing is said.
    std::string ProxyNote() const;
    // The address as every message and record shows it: a password written in it masked.
    std::string ShownAddress() const;
    void ReportProgress(const TTransfer& transfer) const;
    // The sign-in rounds (SignInRounds.cpp): true when the next round signs in.
    bool AcceptCredentials(TTransfer& transfer);
    bool AcceptTunnelCredentials(TTransfer& transfer);
    bool SignInNextRound(TTransfer& transfer, bool forProxy, const TAuthChallenge& challenge);
    void ReportCredentialsThatWorked(TTransfer& transfer);
    void UseCredentials(bool forProxy, unsigned long scheme, const TCredentials& credentials);
    void ForgetCredentials() noexcept;
    void CheckContentType() const;

    [[noreturn]] void ThrowPlatformFailure(std::string description) const;
    [[noreturn]] void ThrowStatusFailure(const TTransfer& transfer) const;
    [[noreturn]] void ThrowTooLarge() const;
    [[noreturn]] void ThrowOverBudget() const;
    void ReleaseResponseShare() noexcept;

    ICredentialsProvider* const credentials_;
    TSendControl* const control_;
    std::string address_;
    std::optional<TAddressParts> parts_;
    std::string curlUrl_;
    std::string soapAction_;
    std::string contentType_;
    std::string mimeBoundary_;
    // Made before the lease and gone after it: every lease of this transport takes it up.
    std::unique_ptr<TTlsSessionCache> tlsSessions_;
    // Hears the TLS messages of the lease's connections, so it too outlives them.
    TTlsHandshakeWatch tlsWatch_;
    std::unique_ptr<TCurlLease> lease_;  // kept between exchanges of one transport
    // The last body's part of ResponseBudget; it may wake the lease's multi handle, so it is
    // given back before the lease goes.
    std::unique_ptr<TResponseShare> responseShare_;
    // The connection options whose files were last read, and what the reading found.
    std::optional<TConnectionOptions> checkedConnection_;
    TCheckedTlsFiles checkedTlsFiles_;
    TProxyChoice proxy_;  // of the send under way
    std::chrono::milliseconds proxyChoiceTook_{0};
    TProxyUsed proxyShown_;  // the same as shown
};
