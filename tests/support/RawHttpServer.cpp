/*
 * Answers HTTP requests on a loopback port with prepared bytes, plain or over TLS, and keeps every
 * request it has read in full. One thread accepts and starts a worker per connection; the worker
 * reads a request, records it, fetches a reply and acts out the reply's mode until the connection
 * ends. mutex_ guards the lists and counters they share, and changed_ is notified when a request
 * is recorded, a connection ends or the server stops. A worker cannot join itself, so it leaves
 * its thread in ended_ for the accept thread or the destructor.
 */
#include "RawHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "common/AsciiText.h"

namespace testsupport {

namespace {

// Tested before each read of a head, so the buffer may pass it by one chunk. Bodies have no limit.
constexpr std::size_t kMaxHead = 1024 * 1024;

// The Content-Length of a request head; 0 when it names none.
std::size_t ContentLengthOf(std::string_view head) {
    const std::string lower = AsciiLowerCase(head);
    // The leading line break ties the match to the start of a line: a field whose name merely ends
    // in "content-length" does not count.
    const std::string key = "\r\ncontent-length:";
    const auto at = lower.find(key);
    if (at == std::string::npos) return 0;
    std::size_t pos = at + key.size();
    while (pos < lower.size() && (lower[pos] == ' ' || lower[pos] == '\t')) ++pos;
    // Reads up to the first character that is no digit: "12" gives 1, then 1 * 10 + 2 = 12.
    // Without a digit the length is 0.
    std::size_t value = 0;
    while (pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos]))) {
        value = value * 10 + static_cast<std::size_t>(lower[pos] - '0');
        ++pos;
    }
    return value;
}

std::string OpenSslError(const std::string& what) {
    char text[256] = {};
    // Takes the oldest error from this thread's OpenSSL queue, so it has to be called before other
    // OpenSSL calls add to or clear it.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return what + ": " + text;
}

}  // namespace

std::string HttpResponse(std::string_view statusLine, const std::vector<std::string>& headers,
                         std::string_view body) {
    std::string response(statusLine);
    response += "\r\n";
    for (const auto& header : headers) response += header + "\r\n";
    // Added to every response, also as 0 for an empty body, so `headers` must not bring a length
    // of its own.
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    response += body;
    return response;
}

std::string FillerHeaderLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        char line[64];
        // The name takes 14 characters, the colon and space 2, the number 21 and the line end 2:
        // 39 bytes a line while `i` has at most five digits, so 1000 lines make 39000 bytes.
        std::snprintf(line, sizeof line, "X-Filler-%05d: %021d\r\n", i, i);
        lines += line;
    }
    return lines;
}

// One accepted socket, plain or TLS. Shutdown() may come from another thread to end a blocking
// read; the descriptor is closed only once, under the lock, so it can never hit a reused one.
class RawHttpServer::TConnection {
  public:
    TConnection(int fd, SSL_CTX* tls) : fd_(fd) {
        if (tls != nullptr) {
            ssl_ = SSL_new(tls);
            if (ssl_ != nullptr) SSL_set_fd(ssl_, fd_);
        }
    }
    ~TConnection() { Close(); }

    // Without TLS there is nothing to agree on and the connection counts as ready.
    bool Handshake() { return ssl_ == nullptr || SSL_accept(ssl_) == 1; }

    // Asks the client for its certificate after the handshake and reads its answer: false when
    // the client has none that does (OpenSSL has sent its alert by then).
    bool AskClientCertificate() {
        if (ssl_ == nullptr || SSL_verify_client_post_handshake(ssl_) != 1 ||
            SSL_do_handshake(ssl_) != 1) {
            return false;
        }
        char byte = 0;
        // SSL_do_handshake only sends the certificate request; the client's answer is processed by
        // a read. Peeking does that without taking application data away from the next Read.
        return SSL_peek(ssl_, &byte, 1) > 0;
    }
    bool IsTls() const { return ssl_ != nullptr; }
    // The handshake took up a TLS session of an earlier connection instead of making a new one.
    bool ResumedSession() const { return ssl_ != nullptr && SSL_session_reused(ssl_) == 1; }

    // Zero or less means that the peer closed or the read failed. Works without the lock: it may
    // block for long, and Shutdown needs the lock to end it.
    long Read(char* buffer, std::size_t size) {
        if (ssl_ != nullptr) return SSL_read(ssl_, buffer, static_cast<int>(size));
        return static_cast<long>(recv(fd_, buffer, size, 0));
    }

    bool WriteAll(std::string_view bytes) {
        // One call may take only part of the bytes, so the rest is sent in further rounds. An
        // empty text succeeds without a call, which matters for replies that carry no bytes.
        while (!bytes.empty()) {
            const long written =
                ssl_ != nullptr
                    ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                    : static_cast<long>(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    // The bytes written from now on wait for Close and leave with its FIN: a client sees the
    // close with the end of the answer and so never sends its next request into a closing
    // connection (which it could not tell from a request read and then dropped).
    void HoldBytesForClose() {
        std::lock_guard lock(mutex_);
        const int on = 1;
        if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }

    // A close with SO_LINGER 0: the kernel drops what is unsent and answers with a reset.
    void Abort() {
        std::lock_guard lock(mutex_);
        if (ssl_ != nullptr) {
            // Freed without SSL_shutdown, so that no TLS goodbye goes out before the reset. The
            // descriptor stays open, as SSL_set_fd does not hand over its ownership.
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (fd_ >= 0) {
            const linger abort{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            close(fd_);
            fd_ = -1;
        }
    }

    // After a refused handshake: OpenSSL's alert is out; the client's bytes (with TLS 1.3 its
    // request may follow its part of the handshake) are read and dropped until it closes, so that
    // the close never turns into a reset that could overtake the alert.
    void DrainAfterRefusal() {
        {
            // The lock is let go before the reading below, or Shutdown could not break into a
            // client that never closes.
            std::lock_guard lock(mutex_);
            if (fd_ >= 0) shutdown(fd_, SHUT_WR);
        }
        char buffer[4096];
        while (recv(fd_, buffer, sizeof buffer, 0) > 0) {
        }
    }

    void Shutdown() {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }

    // May be called again, as the destructor does: both members are cleared once released. TLS
    // says its goodbye first, while the descriptor is still open.
    void Close() {
        std::lock_guard lock(mutex_);
        if (ssl_ != nullptr) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

  private:
    // Guards the release of both members against a Shutdown from another thread.
    std::mutex mutex_;
    int fd_;
    SSL* ssl_ = nullptr;
};

RawHttpServer::RawHttpServer() {
    Start();
}

RawHttpServer::RawHttpServer(const TTlsFiles& tls) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw std::runtime_error(OpenSslError("SSL_CTX_new"));
    tlsContext_ = context;
    if (SSL_CTX_use_certificate_chain_file(context, tls.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The message is made before the context is freed. The destructor does not run when a
        // constructor throws, so the context has to be freed here.
        const std::string message = OpenSslError("loading " + tls.certificate);
        SSL_CTX_free(context);
        throw std::runtime_error(message);
    }
    if (!tls.clientAuthority.empty()) {
        if (SSL_CTX_load_verify_locations(context, tls.clientAuthority.c_str(), nullptr) != 1) {
            const std::string message = OpenSslError("loading " + tls.clientAuthority);
            SSL_CTX_free(context);
            throw std::runtime_error(message);
        }
        askClientAfterRequest_ = tls.askClientAfterRequest;
        // With both flags a client without an acceptable certificate fails the handshake.
        int verify = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        // Asking after the handshake exists only from TLS 1.3 on, hence the least version; the
        // added flag keeps the first handshake from asking already.
        if (askClientAfterRequest_) {
            SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
            verify |= SSL_VERIFY_POST_HANDSHAKE;
        }
        SSL_CTX_set_verify(context, verify, nullptr);
        // OpenSSL resumes a session checked this way only within a context the server names.
        static constexpr unsigned char kSessionContext[] = "quorvane-test";
        // The size leaves out the literal's closing zero: 13 bytes.
        SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    }
    Start();
}

void RawHttpServer::Start() {
    // A client that hangs up while a reply is being written must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    const int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below writes the chosen port back into
    // `address`.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wakeFds_, O_CLOEXEC) != 0) {
        close(listenFd_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the loop uses the listening socket and the wake pipe at once.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a worker just about to wait either sees it or gets the
        // notification that follows.
        stopping_ = true;
    }
    changed_.notify_all();
    const char wake = 0;
    (void)!write(wakeFds_[1], &wake, 1);
    // Once the accept thread has ended no connection can be added, and the list below is complete.
    acceptThread_.join();
    {
        std::unique_lock lock(mutex_);
        // Ends reads and writes that are blocking a worker; the worker itself then closes its
        // connection and takes it off the list.
        for (auto& connection : connections_) connection->Shutdown();
        changed_.wait(lock, [this] { return connections_.empty(); });
    }
    // A worker removes its connection and hands over its thread under one lock, so with no
    // connections left every remaining thread is in ended_. The descriptors and the TLS context go
    // only after these joins, as the workers use them.
    JoinEnded();
    close(listenFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
    if (tlsContext_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

// Pushed replies are used up in order, one per request whatever its connection, before the
// responder is asked.
void RawHttpServer::Push(TRawReply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void RawHttpServer::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::string RawHttpServer::Url(std::string_view pathAndQuery) const {
    return std::string(tlsContext_ != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

std::optional<std::string> RawHttpServer::WaitForRequest(std::size_t index,
                                                         std::chrono::seconds wait) {
    std::unique_lock lock(mutex_);
    // `index` counts from 0: index 2 needs three recorded requests. A request that is already
    // there returns at once.
    if (!changed_.wait_for(lock, wait, [&] { return requests_.size() > index; })) {
        return std::nullopt;
    }
    return requests_[index];
}

std::size_t RawHttpServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t RawHttpServer::ResumedConnectionCount() const {
    std::lock_guard lock(mutex_);
    return resumedCount_;
}

std::size_t RawHttpServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return connectionCount_;
}

bool RawHttpServer::WaitForOpenConnectionsAtMost(std::size_t count, std::chrono::seconds wait) {
    std::unique_lock lock(mutex_);
    // A connection leaves the list only after its worker has closed the socket.
    return changed_.wait_for(lock, wait, [&] { return connections_.size() <= count; });
}

void RawHttpServer::AcceptLoop() {
    for (;;) {
        pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) continue;
        // Looked at before the listening socket, so that stopping wins over a waiting connection.
        // The byte stays in the pipe.
        if (watched[1].revents != 0) return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Joins the workers that have ended since the last connection, so that their threads do
        // not pile up in a long test.
        JoinEnded();
        auto connection = std::make_shared<TConnection>(fd, static_cast<SSL_CTX*>(tlsContext_));
        // Held to the end of this round: a worker that is done at once has to wait for the lock
        // until its thread stands in workers_, where it looks itself up.
        std::lock_guard lock(mutex_);
        ++connectionCount_;
        connections_.insert(connection);
        std::thread worker([this, connection] {
            Serve(connection);
            std::lock_guard done(mutex_);
            connections_.erase(connection);
            // Inserted under this lock before the worker could get here.
            ended_.push_back(std::move(workers_.extract(std::this_thread::get_id()).mapped()));
            changed_.notify_all();
        });
        // Taken before the move, after which `worker` no longer has an id.
        const std::thread::id id = worker.get_id();
        workers_.emplace(id, std::move(worker));
    }
}

void RawHttpServer::JoinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        // Only the swap happens under the lock. A worker listed here may still hold or need mutex_
        // for its last steps, and joining it with the lock held could wait forever.
        ended.swap(ended_);
    }
    for (auto& worker : ended) worker.join();
}

void RawHttpServer::Serve(std::shared_ptr<TConnection> connection) {
    if (!connection->Handshake()) {
        // Such a connection counts in ConnectionCount, but no request is recorded for it.
        connection->DrainAfterRefusal();
        connection->Close();
        return;
    }
    if (connection->ResumedSession()) {
        std::lock_guard lock(mutex_);
        ++resumedCount_;
    }
    // Lives across requests: bytes of the next request that came with this one stay in it for the
    // next round.
    std::string buffer;
    char chunk[16384];
    for (;;) {
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            // A head that has grown too long is treated like a closed connection.
            const long got = buffer.size() > kMaxHead ? 0 : connection->Read(chunk, sizeof chunk);
            if (got <= 0) return connection->Close();
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        // With the blank line at 96 and a Content-Length of 20 the request is 96 + 4 + 20 = 120
        // bytes long. The body is measured by that field alone; without it the request ends at the
        // blank line.
        const std::size_t total =
            headEnd + 4 + ContentLengthOf(std::string_view(buffer).substr(0, headEnd + 4));
        while (buffer.size() < total) {
            const long got = connection->Read(chunk, sizeof chunk);
            if (got <= 0) return connection->Close();
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        std::string request = buffer.substr(0, total);
        buffer.erase(0, total);

        std::size_t index = 0;
        // Recorded before the certificate is asked for and before the reply, so a test sees
        // requests that are then turned away or never answered.
        Record(request, index);
        if (askClientAfterRequest_ && !connection->AskClientCertificate()) {
            return connection->Close();
        }
        const TRawReply reply = NextReply(request, index);
        if (reply.delay.count() > 0) PauseUnlessStopping(reply.delay);
        switch (reply.mode) {
            case TRawReply::TMode::CloseSilently:
                return connection->Close();
            case TRawReply::TMode::Close:
                // Has to come before the write, as it holds back only what is written afterwards.
                connection->HoldBytesForClose();
                connection->WriteAll(reply.bytes);
                return connection->Close();
            case TRawReply::TMode::Hang:
                connection->WriteAll(reply.bytes);
                // The client gets the bytes and then silence: the socket stays open until the
                // server is destroyed.
                WaitForStop();
                return connection->Close();
            case TRawReply::TMode::Reset:
                connection->WriteAll(reply.bytes);
                return connection->Abort();
            case TRawReply::TMode::Stream:
                if (connection->WriteAll(reply.bytes)) StreamPieces(*connection, reply);
                return connection->Close();
            case TRawReply::TMode::KeepOpen:
                if (!connection->WriteAll(reply.bytes)) return connection->Close();
                // Leaves the switch, not the loop: the same connection goes on to its next
                // request.
                break;
        }
    }
}

void RawHttpServer::Record(std::string request, std::size_t& index) {
    {
        std::lock_guard lock(mutex_);
        // Taken under the same lock as the append, so that requests arriving at once on several
        // connections get different numbers.
        index = requests_.size();
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
}

TRawReply RawHttpServer::NextReply(const std::string& request, std::size_t index) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        if (!script_.empty()) {
            TRawReply reply = std::move(script_.front());
            script_.pop_front();
            return reply;
        }
        // Copied so that it can run without the lock: a responder may ask this server for its
        // counts, and a slow one does not hold up the other connections.
        responder = responder_;
    }
    // With neither a script nor a responder the client sees the connection close unanswered.
    return responder ? responder(request, index) : TRawReply::CloseSilently();
}

bool RawHttpServer::PauseUnlessStopping(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // True when the full time has passed, false as soon as the server stops. Notifications about
    // requests or connections do not cut the pause short.
    return !changed_.wait_for(lock, wait, [this] { return stopping_; });
}

void RawHttpServer::StreamPieces(TConnection& connection, const TRawReply& reply) {
    for (std::size_t sent = 0; sent < reply.repeats; ++sent) {
        // The pause comes before each piece, the first one too: 3 repeats at 100 ms take about 300
        // ms. A stopping server or a client that has gone ends the stream early.
        if (!PauseUnlessStopping(reply.interval)) return;
        if (!connection.WriteAll(reply.piece)) return;
    }
}

void RawHttpServer::WaitForStop() {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a stop that came earlier is not missed.
    changed_.wait(lock, [this] { return stopping_; });
}

}  // namespace testsupport
