// A loopback HTTP/1.1 server on plain sockets for tests that must see the request exactly as it
// went out and must answer with exactly the bytes they choose, well-formed or not. It listens on
// 127.0.0.1 on an ephemeral port, reads each request head up to the empty line and then exactly
// Content-Length body bytes, records the request bytes, and answers with scripted replies.
// With TLS files it speaks HTTPS.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

struct TRawReply {
    enum class TMode {
        Close,          // write the bytes, then close the connection
        KeepOpen,       // write the bytes, then read the next request on the same connection
        Hang,           // write the bytes (may be none), then neither read nor close until stop
        CloseSilently,  // close at once, writing nothing
    };
    std::string bytes;
    TMode mode = TMode::Close;
    std::chrono::milliseconds delay{0};  // waited before writing

    static TRawReply Close(std::string bytes) { return {std::move(bytes), TMode::Close, {}}; }
    static TRawReply KeepOpen(std::string bytes) { return {std::move(bytes), TMode::KeepOpen, {}}; }
    static TRawReply Hang(std::string bytes = {}) { return {std::move(bytes), TMode::Hang, {}}; }
    static TRawReply CloseSilently() { return {{}, TMode::CloseSilently, {}}; }
};

// A full response with Content-Length: status line, the given header lines (each without CR LF),
// then the body.
std::string HttpResponse(std::string_view statusLine, const std::vector<std::string>& headers,
                         std::string_view body);

struct TTlsFiles {
    std::string certificate;  // PEM, may hold the chain
    std::string key;          // PEM
};

class RawHttpServer {
  public:
    // Chooses the reply for the index-th request (0-based, over all connections).
    using Responder = std::function<TRawReply(const std::string& request, std::size_t index)>;

    RawHttpServer();                               // plain HTTP
    explicit RawHttpServer(const TTlsFiles& tls);  // HTTPS
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    // Replies used in order, one per request; once they run out the responder answers, and
    // without one the connection is closed silently.
    void Push(TRawReply reply);
    void SetResponder(Responder responder);

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https) followed by `pathAndQuery`.
    std::string Url(std::string_view pathAndQuery = "/") const;

    // The exact bytes of the index-th complete request, waiting up to `wait` for it to arrive.
    std::optional<std::string> WaitForRequest(std::size_t index,
                                              std::chrono::seconds wait = std::chrono::seconds(10));
    std::size_t RequestCount() const;
    std::size_t ConnectionCount() const;

  private:
    class TConnection;

    void Start();
    void AcceptLoop();
    void Serve(std::shared_ptr<TConnection> connection);
    TRawReply NextReply(const std::string& request, std::size_t index);
    void Record(std::string request, std::size_t& index);
    void WaitForStop();

    void* tlsContext_ = nullptr;  // SSL_CTX*, or none for plain HTTP
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::deque<TRawReply> script_;
    Responder responder_;
    std::vector<std::string> requests_;
    std::size_t connectionCount_ = 0;
    // Open connections, each served by a detached worker; the destructor waits for all of
    // them, so that many short connections do not pile up finished threads.
    std::set<std::shared_ptr<TConnection>> connections_;
    std::thread acceptThread_;
};

}  // namespace testsupport
