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
#include <map>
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
        Reset,          // write the bytes, then abort the connection: the peer sees a reset
        Stream,         // write the bytes, then `piece` again and again (see below), then close
    };
    std::string bytes;
    TMode mode = TMode::Close;
    std::chrono::milliseconds delay{0};  // waited before writing

    // Stream: `piece` goes out up to `repeats` times, `interval` apart, and stops early when
    // the client is gone or the server stops.
    std::string piece;
    std::chrono::milliseconds interval{0};
    std::size_t repeats = 0;

    static TRawReply Close(std::string bytes) { return Of(std::move(bytes), TMode::Close); }
    static TRawReply KeepOpen(std::string bytes) { return Of(std::move(bytes), TMode::KeepOpen); }
    static TRawReply Hang(std::string bytes = {}) { return Of(std::move(bytes), TMode::Hang); }
    static TRawReply CloseSilently() { return Of({}, TMode::CloseSilently); }
    static TRawReply Reset(std::string bytes) { return Of(std::move(bytes), TMode::Reset); }
    static TRawReply Stream(std::string bytes, std::string piece, std::size_t repeats,
                            std::chrono::milliseconds interval = {}) {
        TRawReply reply = Of(std::move(bytes), TMode::Stream);
        reply.piece = std::move(piece);
        reply.interval = interval;
        reply.repeats = repeats;
        return reply;
    }

  private:
    static TRawReply Of(std::string bytes, TMode mode) {
        TRawReply reply;
        reply.bytes = std::move(bytes);
        reply.mode = mode;
        return reply;
    }
};

// A full response with Content-Length: status line, the given header lines (each without CR LF),
// then the body.
std::string HttpResponse(std::string_view statusLine, const std::vector<std::string>& headers,
                         std::string_view body);

// `count` header lines of 40 bytes each with CR LF, "X-Filler-00000: ..." numbered from 0.
std::string FillerHeaderLines(int count);

struct TTlsFiles {
    std::string certificate;  // PEM, may hold the chain
    std::string key;          // PEM
    // When set (PEM): the server demands a client certificate issued by these authorities, and a
    // client without one fails the handshake.
    std::string clientAuthority = {};
    // With clientAuthority: the handshake (TLS 1.3 only) asks for no certificate; the server
    // asks for it once it has read a request, and a client without one fails there, after the
    // service had the request. Only that refusal is served: the server then reads on for the
    // client's next bytes, which a client with a certificate never sends.
    bool askClientAfterRequest = false;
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
    // HTTPS: the connections whose handshake resumed a TLS session instead of making a new one.
    std::size_t ResumedConnectionCount() const;
    // Waits up to `wait` until no more than `count` connections are open (being served); false
    // when more stay open.
    bool WaitForOpenConnectionsAtMost(std::size_t count,
                                      std::chrono::seconds wait = std::chrono::seconds(10));

  private:
    class TConnection;

    void Start();
    void AcceptLoop();
    // Joins the workers that have ended.
    void JoinEnded();
    void Serve(std::shared_ptr<TConnection> connection);
    TRawReply NextReply(const std::string& request, std::size_t index);
    void Record(std::string request, std::size_t& index);
    void WaitForStop();
    // False once the server stops; otherwise after `wait`.
    bool PauseUnlessStopping(std::chrono::milliseconds wait);
    void StreamPieces(TConnection& connection, const TRawReply& reply);

    void* tlsContext_ = nullptr;  // SSL_CTX*, or none for plain HTTP
    bool askClientAfterRequest_ = false;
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
    std::size_t resumedCount_ = 0;
    // Open connections, each served by a worker of its own.
    std::set<std::shared_ptr<TConnection>> connections_;
    // Every worker is joined, none left to run on: one still exiting when the process does
    // would meet OpenSSL already cleaned up and leave its per-thread state behind (a leak the
    // sanitizer reports, at random). A worker moves itself from `workers_` to `ended_` as it
    // ends; the accept loop joins those as it goes, so that a long run does not pile them up,
    // and the destructor the rest.
    std::map<std::thread::id, std::thread> workers_;
    std::vector<std::thread> ended_;
    std::thread acceptThread_;
};

}  // namespace testsupport
