#include "StalledPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"

namespace testsupport {

namespace {

// A loopback handshake completes in microseconds; an attempt still waiting after this long had
// its SYN dropped.
constexpr int kUnansweredAfterMs = 200;
constexpr int kMaxFillers = 8;

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The Content-Length of a request head as this client writes it; 0 when it has none.
std::size_t ContentLengthOf(std::string_view head) {
    static constexpr std::string_view kName = "\r\nContent-Length: ";
    const auto at = head.find(kName);
    std::size_t length = 0;
    if (at != std::string_view::npos) {
        const char* digits = head.data() + at + kName.size();
        std::from_chars(digits, head.data() + head.size(), length);
    }
    return length;
}

}  // namespace

TStalledPeer::TStalledPeer(std::initializer_list<TStall> stalls) : stalls_(stalls) {
    // A client that hangs up while the answer goes out must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(wakeFds_, O_CLOEXEC) != 0) Fail("pipe2");
    try {
        Listen();
        if (Stalls(TStall::Connect)) FillListenQueue();
    } catch (...) {
        for (const int fd : fillers_) close(fd);
        if (listenFd_ >= 0) close(listenFd_);
        close(wakeFds_[0]);
        close(wakeFds_[1]);
        throw;
    }
    thread_ = std::thread([this] { Serve(); });
}

TStalledPeer::~TStalledPeer() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        // Ends a send the client does not read.
        if (clientFd_ >= 0) shutdown(clientFd_, SHUT_RDWR);
    }
    Wake();
    thread_.join();
    for (const int fd : fillers_) close(fd);
    for (const int fd : {clientFd_, listenFd_, wakeFds_[0], wakeFds_[1]}) {
        if (fd >= 0) close(fd);
    }
}

void TStalledPeer::Wake() const {
    const char wake = 0;
    (void)!write(wakeFds_[1], &wake, 1);
}

std::string TStalledPeer::Url() const {
    return std::string(Stalls(TStall::TlsHandshake) ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + "/soap";
}

bool TStalledPeer::HoldsAt(TStall stall) const {
    {
        std::lock_guard guard(lock_);
        if (held_ != stall) return false;
    }
    return stall != TStall::Connect || UnansweredAttempts() > 0;
}

void TStalledPeer::Release() {
    {
        std::lock_guard guard(lock_);
        // There is no TLS behind the hello to go on with.
        if (!held_ || held_ == TStall::TlsHandshake) return;
        released_ = true;
    }
    Wake();
}

bool TStalledPeer::WaitForClientClose(std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    if (held_ == TStall::Connect) {
        guard.unlock();
        return PollUntil([this] { return UnansweredAttempts() == 0; }, wait);
    }
    draining_ = true;
    Wake();
    return changed_.wait_for(guard, wait, [this] { return closed_; });
}

void TStalledPeer::Listen() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) Fail("socket");
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    // A queue of one: the first connection fills it.
    const int backlog = Stalls(TStall::Connect) ? 0 : 16;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, backlog) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("listening on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

// Connects until an attempt goes unanswered: the kernel drops a SYN while the queue of connections
// not yet accepted is full. The attempt that proved it is given up; the connections that got in
// stay, keeping the queue full.
void TStalledPeer::FillListenQueue() {
    const sockaddr_in address = LoopbackAddress(port_);
    for (int i = 0; i < kMaxFillers; ++i) {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (probe < 0) Fail("socket");
        if (connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            close(probe);
            Fail("connecting to the listener");
        }
        pollfd watched{probe, POLLOUT, 0};
        if (poll(&watched, 1, kUnansweredAfterMs) == 0) {
            close(probe);
            return;
        }
        fillers_.push_back(probe);
    }
    throw std::runtime_error("the listen queue on 127.0.0.1 does not fill up: " +
                             std::to_string(kMaxFillers) + " connections got in");
}

// The client's attempts to connect to this peer that wait for an answer (SYN_SENT), from the
// kernel's table of IPv4 TCP sockets: addresses there are "ADDRESS:PORT" in hexadecimal, the
// address as its bytes in network order read as a number.
int TStalledPeer::UnansweredAttempts() const {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%08X:%04X", htonl(INADDR_LOOPBACK), port_);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote == expected && state == "02") ++count;
    }
    return count;
}

void TStalledPeer::Serve() {
    if (Stalls(TStall::Connect)) {
        if (!Hold(TStall::Connect)) return;
        // Room in the queue: the client's next SYN gets in.
        const int filler = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (filler >= 0) close(filler);
    }
    if (!AcceptClient()) return;
    if (Stalls(TStall::TlsHandshake)) {
        if (ReadSome() > 0) Hold(TStall::TlsHandshake);
        return;
    }
    if (Stalls(TStall::RequestBody) && !Hold(TStall::RequestBody)) return;
    if (!ReadRequest()) return;
    if (Stalls(TStall::Answer) && !Hold(TStall::Answer)) return;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                             std::to_string(kBodySize) + "\r\n\r\n";
    if (!SendToClient(head)) return;
    if (Stalls(TStall::ResponseBody) && !Hold(TStall::ResponseBody)) return;
    if (!SendToClient(std::string(kBodySize - bodySent_, 'x'))) return;
    while (ReadSome() > 0) {
    }
}

// Until released (true), or the peer stops or the client closes (false). Meanwhile the peer reads
// and discards what arrives, to see the close, and trickles the body when it holds that.
bool TStalledPeer::Hold(TStall stall) {
    {
        std::lock_guard guard(lock_);
        held_ = stall;
    }
    changed_.notify_all();
    const bool trickle = stall == TStall::ResponseBody;
    for (;;) {
        short events = POLLIN;
        {
            std::lock_guard guard(lock_);
            // Reading would let a held request body go on.
            if (stall == TStall::RequestBody && !draining_) events = 0;
        }
        const int fd = stall == TStall::Connect ? -1 : clientFd_;
        const int timeout = trickle ? static_cast<int>(kTrickleInterval.count()) : -1;
        switch (WaitFor(fd, events, timeout)) {
            case TWake::Stop:
                return false;
            case TWake::Release:
                return true;
            case TWake::Ready:
                if (Receive() <= 0) return false;
                break;
            case TWake::Woken:
                break;
            case TWake::Timeout:
                // The last byte is kept back: the body never ends while held.
                if (bodySent_ + 1 < kBodySize) {
                    if (!SendToClient("x")) return false;
                    ++bodySent_;
                }
                break;
        }
    }
}

TStalledPeer::TWake TStalledPeer::WaitFor(int fd, short events, int timeoutMs) {
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stopping_) return TWake::Stop;
            if (released_) {
                released_ = false;
                held_.reset();
                return TWake::Release;
            }
        }
        pollfd watched[2] = {{wakeFds_[0], POLLIN, 0}, {fd, events, 0}};
        const int ready = poll(watched, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return TWake::Stop;
        if (ready == 0) return TWake::Timeout;
        if (watched[0].revents != 0) {
            char wakes[64];
            (void)!read(wakeFds_[0], wakes, sizeof wakes);
            return TWake::Woken;
        }
        return TWake::Ready;
    }
}

bool TStalledPeer::AcceptClient() {
    for (;;) {
        switch (WaitFor(listenFd_, POLLIN, -1)) {
            case TWake::Ready: {
                const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return false;
                std::lock_guard guard(lock_);
                clientFd_ = fd;
                return true;
            }
            case TWake::Stop:
                return false;
            default:
                break;
        }
    }
}

bool TStalledPeer::ReadRequest() {
    std::string head;
    std::size_t headEnd;
    while ((headEnd = head.find("\r\n\r\n")) == std::string::npos) {
        if (ReadSome(&head) <= 0) return false;
    }
    const std::size_t length = ContentLengthOf(std::string_view(head).substr(0, headEnd + 2));
    std::size_t got = head.size() - (headEnd + 4);
    while (got < length) {
        const long more = ReadSome();
        if (more <= 0) return false;
        got += static_cast<std::size_t>(more);
    }
    return true;
}

long TStalledPeer::ReadSome(std::string* keep) {
    for (;;) {
        switch (WaitFor(clientFd_, POLLIN, -1)) {
            case TWake::Ready:
                return Receive(keep);
            case TWake::Stop:
                return 0;
            default:
                break;
        }
    }
}

long TStalledPeer::Receive(std::string* keep) {
    char buffer[65536];
    ssize_t got;
    do {
        got = recv(clientFd_, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        MarkClosed();
        return 0;
    }
    if (keep != nullptr) keep->append(buffer, static_cast<std::size_t>(got));
    return static_cast<long>(got);
}

bool TStalledPeer::SendToClient(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(clientFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            MarkClosed();
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TStalledPeer::MarkClosed() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

TExchangeThread::TExchangeThread(const std::string& url, std::string_view request,
                                 const std::string& caFile) {
    thread_ = std::thread([this, url, request, caFile] {
        // Kept until the destructor: whatever Execute closes, it closes on its own.
        THTTPReqResp transport(nullptr, &control_);
        TExchangeEnd end = Exchange(transport, url, request, caFile);
        std::unique_lock guard(lock_);
        end_ = std::move(end);
        changed_.notify_all();
        changed_.wait(guard, [this] { return leaving_; });
    });
}

TExchangeThread::~TExchangeThread() {
    control_.Cancel();
    {
        std::lock_guard guard(lock_);
        leaving_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

TExchangeEnd TExchangeThread::Exchange(THTTPReqResp& transport, const std::string& url,
                                       std::string_view request, const std::string& caFile) {
    TExchangeEnd end{};
    try {
        transport.Connection.CAFile = caFile;
        // An exchange that a cancel failed to end fails on its own, and the test with it.
        transport.TotalTimeout = std::chrono::seconds(30);
        transport.SetURL(url);
        transport.Execute(request, end.response);
        end.how = TExchangeEnd::THow::Succeeded;
    } catch (const EAbort&) {
        end.how = TExchangeEnd::THow::Aborted;
    } catch (const std::exception& e) {
        end.how = TExchangeEnd::THow::Failed;
        end.message = e.what();
    }
    end.at = std::chrono::steady_clock::now();
    return end;
}

std::optional<TExchangeEnd> TExchangeThread::WaitForEnd(std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, wait, [this] { return end_.has_value(); });
    return end_;
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
