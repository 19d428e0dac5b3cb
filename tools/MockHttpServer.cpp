#include "MockHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Set in the worker that serves a request, read once its answer has gone out.
thread_local bool tCloseAfterAnswer = false;

// The longest a connection that is being closed after an early answer is read and discarded,
// so that the client gets to read the answer instead of a reset.
constexpr std::chrono::milliseconds kLingerTime{2000};

void MakePipe(int (&fds)[2]) {
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
}

void ClosePipe(int (&fds)[2]) {
    for (int& fd : fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until `fd` has `events` or `deadline` passes; false on time-out and once `stopFd` is
// readable.
bool WaitFor(int fd, short events, Clock::time_point deadline, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(fds, 2, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
        if (Clock::now() >= deadline) return false;
    }
}

void AddressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    } else {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    }
    ip = text;
}

// Whether `bytes`, from the start of a request, hold its whole head: the request line and the
// headers up to the empty line after them.
bool HasWholeHead(std::string_view bytes) {
    return bytes.find("\r\n\r\n") != std::string_view::npos;
}

// Closes after an early answer: our side says it is done, and what the client still sends is
// read and dropped for a while, since closing with unread bytes would reset the connection and
// could throw the answer away before the client read it.
void CloseLingering(int fd, int stopFd) {
    shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + kLingerTime;
    char discard[65536];
    while (WaitFor(fd, POLLIN, deadline, stopFd)) {
        const ssize_t got = recv(fd, discard, sizeof discard, 0);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    close(fd);
}

}  // namespace

// One connection as httplib reads and writes it, with the time-outs of a request: the whole
// head within HeadTimeout of its first byte and at most MaxHeadBytes, then a body that keeps
// moving and is done within BodyTimeout.
class MockHttpServer::Connection final : public httplib::Stream {
  public:
    // `received`: what came of the connection before a worker took it, read first.
    Connection(int fd, int stopFd, const MockServerLimits& limits, std::string_view received)
        : fd_(fd), stopFd_(stopFd), limits_(limits) {
        buffer_.resize(std::max(buffer_.size(), received.size()));
        std::memcpy(buffer_.data(), received.data(), received.size());
        end_ = received.size();
    }

    // `headDeadline`: when the head has to be whole, counted from its first byte.
    void BeginRequest(Clock::time_point headDeadline) {
        inHead_ = true;
        headBytes_ = 0;
        lastFour_ = 0;
        deadline_ = headDeadline;
    }

    // Whether the next request's head has come whole with the bytes read so far.
    bool HasWholeHeadRead() const { return HasWholeHead(Unread()); }

    // The bytes read and not yet handed to httplib.
    std::string TakeUnread() {
        std::string unread(Unread());
        begin_ = end_;
        return unread;
    }

    // A read failed: the rest of the request is not coming (time-out, oversized head, end).
    bool Failed() const { return failed_; }

    bool is_readable() const override {
        return begin_ < end_ || WaitFor(fd_, POLLIN, ReadDeadline(), stopFd_);
    }

    bool is_writable() const override {
        return WaitFor(fd_, POLLOUT, Clock::now() + limits_.WriteTimeout, stopFd_);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (failed_ || (inHead_ && headBytes_ >= limits_.MaxHeadBytes)) return Fail();
        if (begin_ == end_ && !Fill()) return Fail();
        const size_t count = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, count);
        begin_ += count;
        if (inHead_) Handed(ptr, count);
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            const ssize_t sent = send(fd_, ptr, size, MSG_NOSIGNAL);
            if (sent >= 0 || errno != EINTR) return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            AddressOf(address, ip, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            AddressOf(address, ip, port);
        }
    }

    socket_t socket() const override { return fd_; }

  private:
    std::string_view Unread() const {
        return std::string_view(buffer_.data() + begin_, end_ - begin_);
    }

    ssize_t Fail() {
        failed_ = true;
        return -1;
    }

    Clock::time_point ReadDeadline() const {
        if (inHead_) return deadline_;
        return std::min(deadline_, Clock::now() + limits_.BodyIdleTimeout);
    }

    bool Fill() {
        if (!WaitFor(fd_, POLLIN, ReadDeadline(), stopFd_)) return false;
        for (;;) {
            const ssize_t got = recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            begin_ = 0;
            end_ = static_cast<size_t>(got);
            return true;
        }
    }

    // Watches the head go by for the empty line that ends it; the body's time-outs start there.
    void Handed(const char* bytes, size_t count) {
        for (size_t i = 0; i < count && inHead_; ++i) {
            lastFour_ = (lastFour_ << 8) | static_cast<unsigned char>(bytes[i]);
            ++headBytes_;
            if (lastFour_ == 0x0D0A0D0A) {
                inHead_ = false;
                deadline_ = Clock::now() + limits_.BodyTimeout;
            }
        }
    }

    const int fd_;
    const int stopFd_;
    const MockServerLimits& limits_;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    size_t begin_ = 0;
    size_t end_ = 0;
    bool inHead_ = true;
    size_t headBytes_ = 0;
    uint32_t lastFour_ = 0;
    Clock::time_point deadline_ = Clock::now();
    bool failed_ = false;
};

// Connections without a whole head: new ones, kept ones between their requests, and ones whose
// head is still coming. One thread reads them all as their bytes come and hands one to the
// workers only once its head is whole, so that a client that sends nothing, or a byte now and
// then, holds no worker. A connection is closed when it stays idle too long; a head that does not
// come whole in time, or grows too long, or is cut off goes to a worker as it is, so that
// httplib answers it as it answers any broken head.
class MockHttpServer::WaitingConnections {
  public:
    using Resume = std::function<void(int fd, std::string received, Clock::time_point deadline)>;

    WaitingConnections(const MockServerLimits& limits, Resume resume)
        : limits_(limits), resume_(std::move(resume)) {
        MakePipe(wakePipe_);
        thread_ = std::thread([this] { Watch(); });
    }

    ~WaitingConnections() {
        Stop();
        ClosePipe(wakePipe_);
    }

    // `received`: the start of the next head, read already.
    void Park(int fd, std::string received) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!stopped_) {
                const bool begun = !received.empty();
                const Clock::time_point until = begun ? Clock::now() + limits_.HeadTimeout
                                                      : Clock::now() + limits_.KeepAliveTimeout;
                waiting_.push_back({fd, until, std::move(received), begun});
                fd = -1;
            }
        }
        if (fd >= 0) {
            close(fd);
            return;
        }
        Wake();
    }

    // Closes every waiting connection; a connection parked after this is closed at once.
    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        Wake();
        thread_.join();
        CloseAll();
    }

  private:
    struct Waiting {
        int Fd;
        Clock::time_point Until;  // idle until then, or the head's deadline once it has begun
        std::string Received;
        bool Begun;
    };

    enum class Next { Wait, Hand, Close };

    void CloseAll() {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const Waiting& waiting : waiting_) close(waiting.Fd);
        waiting_.clear();
    }

    void Wake() {
        const char byte = 0;
        // A full pipe wakes the watcher just as well.
        [[maybe_unused]] const ssize_t wrote = ::write(wakePipe_[1], &byte, 1);
    }

    // Reads what has come; never more than one byte past the longest head, so that a waiting
    // connection holds at most that much.
    Next Read(Waiting& waiting) {
        const size_t room = limits_.MaxHeadBytes + 1 - waiting.Received.size();
        const ssize_t got =
            recv(waiting.Fd, chunk_.data(), std::min(room, chunk_.size()), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return Next::Wait;
        }
        // The end of a head that has begun is httplib's to answer; between requests it is only
        // the client going away.
        if (got <= 0) return waiting.Begun ? Next::Hand : Next::Close;
        if (!waiting.Begun) {
            waiting.Begun = true;
            waiting.Until = Clock::now() + limits_.HeadTimeout;
        }
        waiting.Received.append(chunk_.data(), static_cast<size_t>(got));
        if (HasWholeHead(waiting.Received) || waiting.Received.size() > limits_.MaxHeadBytes) {
            return Next::Hand;
        }
        return Next::Wait;
    }

    // Only this thread removes entries, and Park only appends: the first entries are still the
    // ones that were polled.
    void Watch() {
        std::vector<pollfd> fds;
        for (;;) {
            Clock::time_point next = Clock::now() + std::chrono::seconds(60);
            fds.assign(1, {wakePipe_[0], POLLIN, 0});
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (stopped_) return;
                for (const Waiting& waiting : waiting_) {
                    fds.push_back({waiting.Fd, POLLIN, 0});
                    next = std::min(next, waiting.Until);
                }
            }
            if (poll(fds.data(), fds.size(), MillisecondsUntil(next)) < 0 && errno != EINTR) {
                // Nothing can be told about any of them: they are closed, as after a time-out.
                std::fprintf(stderr, "quorvane-mock-service: watching connections: %s\n",
                             std::strerror(errno));
                CloseAll();
                continue;
            }
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
            std::vector<Waiting> handed;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (stopped_) return;
                const auto now = Clock::now();
                size_t kept = 0;
                for (size_t i = 0; i < waiting_.size(); ++i) {
                    Waiting& waiting = waiting_[i];
                    const bool polled = i + 1 < fds.size();
                    Next next = Next::Wait;
                    if (polled && fds[i + 1].revents != 0) next = Read(waiting);
                    if (next == Next::Wait && waiting.Until <= now) {
                        next = waiting.Begun ? Next::Hand : Next::Close;
                    }
                    if (next == Next::Hand) {
                        handed.push_back(std::move(waiting));
                    } else if (next == Next::Close) {
                        close(waiting.Fd);
                    } else if (kept++ != i) {
                        waiting_[kept - 1] = std::move(waiting);
                    }
                }
                waiting_.resize(kept);
                // Too many waiting: the ones parked longest ago go first.
                while (waiting_.size() > limits_.MaxIdleConnections) {
                    close(waiting_.front().Fd);
                    waiting_.erase(waiting_.begin());
                }
            }
            for (Waiting& waiting : handed) {
                resume_(waiting.Fd, std::move(waiting.Received), waiting.Until);
            }
        }
    }

    const MockServerLimits& limits_;
    const Resume resume_;
    int wakePipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<Waiting> waiting_;
    bool stopped_ = false;
    std::vector<char> chunk_ = std::vector<char>(64 * 1024);
    std::thread thread_;
};

// httplib hands each connection it accepts to a task queue, which it deletes when it stops
// listening. Ours runs the task at once on the accepting thread: all the task does is park the
// connection with the waiting ones, so that a new connection waits for no worker.
class MockHttpServer::ParkAtOnce final : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

MockHttpServer::MockHttpServer(const MockServerLimits& limits)
    : limits_(limits), pool_(std::make_unique<httplib::ThreadPool>(limits.Workers)) {
    MakePipe(stopPipe_);
    waiting_ = std::make_unique<WaitingConnections>(
        limits_, [this](int fd, std::string received, Clock::time_point deadline) {
            pool_->enqueue([this, fd, received = std::move(received), deadline] {
                Serve(fd, received, deadline);
            });
        });
    new_task_queue = [] { return new ParkAtOnce; };
    set_keep_alive_timeout(limits_.KeepAliveTimeout.count());
}

MockHttpServer::~MockHttpServer() {
    Shutdown();
    ClosePipe(stopPipe_);
}

void MockHttpServer::LengthenListenQueue() {
    // Listening again on a listening socket only changes the length of its queue.
    if (::listen(svr_sock_, limits_.ListenQueue) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen");
    }
}

void MockHttpServer::Shutdown() {
    if (!pool_) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t wrote = ::write(stopPipe_[1], &byte, 1);
    waiting_->Stop();
    pool_->shutdown();
    pool_.reset();
}

void MockHttpServer::CloseAfterAnswer() {
    tCloseAfterAnswer = true;
}

// On the accepting thread.
bool MockHttpServer::process_and_close_socket(socket_t sock) {
    // An answer goes out in more than one write; Nagle's algorithm would hold the second back
    // until the client's delayed acknowledgement of the first, some 40 ms on every request.
    const int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    waiting_->Park(sock, {});
    return true;
}

void MockHttpServer::Serve(int fd, std::string_view received, Clock::time_point headDeadline) {
    Connection connection(fd, stopPipe_[0], limits_, received);
    for (;;) {
        pollfd stop = {stopPipe_[0], POLLIN, 0};
        if (poll(&stop, 1, 0) > 0) break;
        connection.BeginRequest(headDeadline);
        tCloseAfterAnswer = false;
        bool connectionClosed = false;
        const bool answered = process_request(connection, false, connectionClosed, {});
        if (!answered || connectionClosed || connection.Failed()) break;
        if (tCloseAfterAnswer) {
            CloseLingering(fd, stopPipe_[0]);
            return;
        }
        // A next request that came with this one goes on here; any other waits without a worker.
        if (!connection.HasWholeHeadRead()) {
            waiting_->Park(fd, connection.TakeUnread());
            return;
        }
        headDeadline = Clock::now() + limits_.HeadTimeout;
    }
    close(fd);
}
