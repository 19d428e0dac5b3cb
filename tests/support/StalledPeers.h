// Loopback peers that hold an exchange in one of its phases for as long as the caller wants, and
// an exchange run on a thread of its own so that another thread can cancel it. The peer watches
// for the client to close its connection. Plain sockets and no test framework: the cancel tests
// and the cancel benchmark both use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/SendControl.h"

class THTTPReqResp;

namespace testsupport {

// Where a peer holds an exchange, in the order an exchange meets them.
enum class TStall {
    Connect,       // the listen queue is full: the client's attempt to connect goes unanswered
    TlsHandshake,  // accepts, and never answers the client's hello (the address is https)
    RequestBody,   // accepts and reads nothing: the request fills the socket buffers and stops
    Answer,        // reads the request, and does not answer
    ResponseBody,  // answers a head that announces kBodySize bytes, then sends a byte at a time
};

class TStalledPeer {
  public:
    // The answer: status 200, text/xml, this many bytes of 'x', announced by Content-Length.
    static constexpr std::size_t kBodySize = 1 << 20;
    static constexpr std::chrono::milliseconds kTrickleInterval{20};

    // Serves one connection, holding its exchange at each of `stalls` until Release(); past the
    // last one it reads the request, sends the whole answer and waits for the client to close. A
    // TLS hello is never answered. Raises std::runtime_error when it cannot listen, or cannot fill
    // its listen queue so that an attempt to connect really goes unanswered.
    explicit TStalledPeer(std::initializer_list<TStall> stalls);
    ~TStalledPeer();
    TStalledPeer(const TStalledPeer&) = delete;
    TStalledPeer& operator=(const TStalledPeer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>/soap", or https for a peer that stalls the TLS handshake.
    std::string Url() const;

    // True while the exchange is held at `stall`, as seen from this side: an attempt to connect
    // waits unanswered, the hello has arrived, the client is connected, the request has arrived,
    // the head has gone out.
    bool HoldsAt(TStall stall) const;
    // Lets the exchange go on past the stall it is held at.
    void Release();
    // True once the client has closed its connection (the end of the stream or a reset); for
    // Connect, once no attempt to connect is left. False if that has not happened within `wait`.
    // A peer that holds the request body reads and discards it from now on: the close comes
    // after the bytes that were sent before it.
    bool WaitForClientClose(std::chrono::milliseconds wait);

  private:
    // Woken: something the caller may look at again changed (draining, say).
    enum class TWake { Stop, Release, Woken, Ready, Timeout };

    // Makes the thread look at the flags again.
    void Wake() const;
    void Listen();
    void FillListenQueue();
    int UnansweredAttempts() const;
    void Serve();
    bool Stalls(TStall stall) const { return stalls_.count(stall) != 0; }
    bool Hold(TStall stall);
    TWake WaitFor(int fd, short events, int timeoutMs);
    bool AcceptClient();
    bool ReadRequest();
    // The bytes read once some arrive; 0 when the client closed or the peer stops.
    long ReadSome(std::string* keep = nullptr);
    long Receive(std::string* keep = nullptr);
    bool SendToClient(std::string_view bytes);
    void MarkClosed();

    const std::set<TStall> stalls_;
    int listenFd_ = -1;
    int clientFd_ = -1;
    std::vector<int> fillers_;  // our own connections that fill the listen queue
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::size_t bodySent_ = 0;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool released_ = false;
    bool draining_ = false;
    bool closed_ = false;
    std::optional<TStall> held_;
    std::thread thread_;
};

// How an exchange ended.
struct TExchangeEnd {
    enum class THow { Aborted, Failed, Succeeded };
    THow how;
    std::string message;                       // of the failure
    std::string response;                      // when it succeeded
    std::chrono::steady_clock::time_point at;  // right after Execute returned or threw
};

// One THTTPReqResp exchange of `request` with `url` on a thread of its own, under a control that
// another thread cancels. The transport lives until the destructor, which cancels the exchange if
// it still runs and waits for it.
class TExchangeThread {
  public:
    // `request` must outlive the exchange. `caFile`: the authorities for https.
    TExchangeThread(const std::string& url, std::string_view request,
                    const std::string& caFile = {});
    ~TExchangeThread();
    TExchangeThread(const TExchangeThread&) = delete;
    TExchangeThread& operator=(const TExchangeThread&) = delete;

    TSendControl& Control() { return control_; }
    // How the exchange ended; none if it still runs after `wait`.
    std::optional<TExchangeEnd> WaitForEnd(std::chrono::milliseconds wait);

  private:
    static TExchangeEnd Exchange(THTTPReqResp& transport, const std::string& url,
                                 std::string_view request, const std::string& caFile);

    TSendControl control_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<TExchangeEnd> end_;
    bool leaving_ = false;
    std::thread thread_;
};

// Asks `condition` every millisecond until it holds (true) or `wait` has passed (false).
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait);

}  // namespace testsupport
