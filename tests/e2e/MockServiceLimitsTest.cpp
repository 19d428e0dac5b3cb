// quorvane-mock-service under what a hostile or merely careless client does: very large texts,
// bodies past the limit, heads that trickle in, connections kept open and idle, malformed XML.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MockServiceProcess.h"

namespace {

using namespace std::chrono_literals;

std::string PostHead(size_t contentLength) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(contentLength) + "\r\n\r\n";
}

// A client on a plain socket, for the ones that misbehave on purpose.
class RawConnection {
  public:
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const std::string reason = std::strerror(errno);
            close(fd_);
            throw std::runtime_error("connect: " + reason);
        }
    }
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int Fd() const { return fd_; }

    // False once the service has closed its side or reset the connection.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Sends `bytes` until done or the service starts answering, whichever comes first; true
    // when an answer (or the end of the connection) is there to read.
    bool SendUntilAnswered(std::string_view bytes) {
        while (!bytes.empty()) {
            pollfd ready = {fd_, POLLIN | POLLOUT, 0};
            if (poll(&ready, 1, 60'000) <= 0) return false;
            if (ready.revents & (POLLIN | POLLHUP | POLLERR)) return true;
            const size_t piece = std::min<size_t>(bytes.size(), 1 << 20);
            const ssize_t sent = send(fd_, bytes.data(), piece, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (sent <= 0) return true;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return false;
    }

    // Everything that comes until the service closes the connection or `wait` has passed.
    std::string ReadUntilClosed(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready = {fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
                closedByPeer_ = false;
                return bytes;
            }
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                closedByPeer_ = true;
                return bytes;
            }
            bytes.append(buffer, static_cast<size_t>(got));
        }
    }
    // Whether the last ReadUntilClosed ended because the service closed the connection.
    bool ClosedByPeer() const { return closedByPeer_; }

    // Reads one answer with a Content-Length body; empty when none came within `wait`. What
    // came after it is kept for the next call.
    std::string ReadAnswer(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::string& bytes = unread_;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            const size_t headEnd = bytes.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t at = bytes.find("Content-Length: ");
                const size_t end = at != std::string::npos && at < headEnd
                                       ? headEnd + 4 + std::stoul(bytes.substr(at + 16))
                                       : std::string::npos;
                if (bytes.size() >= end) {
                    std::string answer = bytes.substr(0, end);
                    bytes.erase(0, end);
                    return answer;
                }
            }
            pollfd ready = {fd_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return {};
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return {};
    }

  private:
    int fd_ = -1;
    bool closedByPeer_ = false;
    std::string unread_;
};

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// The peak resident memory of a process, from /proc.
size_t PeakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    throw std::runtime_error("no VmHWM for process " + std::to_string(pid));
}

httplib::Client ClientOf(const MockServiceProcess& mock, std::chrono::seconds wait) {
    httplib::Client client("127.0.0.1", mock.Port());
    client.set_connection_timeout(wait);
    client.set_read_timeout(wait);
    client.set_write_timeout(wait);
    return client;
}

TEST(MockServiceLimits, ReadsATextPastTheXmlParsersDefaultLimitWhole) {
    struct Case {
        std::string Name;
        std::string Piece;
        size_t Repeats;
    };
    // 20 MB each, the first as many characters as bytes, the second half as many.
    const std::vector<Case> cases = {
        {.Name = "ASCII", .Piece = "a", .Repeats = 20'000'000},
        {.Name = "two-byte characters", .Piece = "\xC3\xA4", .Repeats = 10'000'000},
    };
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    httplib::Client client = ClientOf(mock, 120s);
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string text;
        text.reserve(c.Piece.size() * c.Repeats);
        for (size_t i = 0; i < c.Repeats; ++i) text += c.Piece;
        const auto response = client.Post("/", RequestEnvelope(text), "text/xml");
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        ++requests;
        EXPECT_EQ(response->status, 200) << response->body.substr(0, 1000);
        const std::vector<std::string> lines = mock.WaitForRequestLines(requests);
        ASSERT_EQ(lines.size(), requests);
        EXPECT_NE(lines.back().find(" " + std::to_string(c.Repeats) + " characters"),
                  std::string::npos)
            << lines.back().substr(0, 200) << " … "
            << lines.back().substr(lines.back().size() -
                                   std::min<size_t>(200, lines.back().size()));
    }
    EXPECT_EQ(mock.Stop(), 0);
}

// A chunked body tells no length up front: the service must count as it reads, stop at the limit
// and refuse, not gather whatever comes.
TEST(MockServiceLimits, RefusesAChunkedBodyPastTheLimitWithoutHoldingIt) {
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    const size_t peakBefore = PeakResidentBytes(mock.Pid());

    constexpr size_t kSent = size_t{768} << 20;  // three times the limit
    constexpr size_t kChunk = size_t{1} << 20;
    char chunkSize[32];
    std::snprintf(chunkSize, sizeof chunkSize, "%zx\r\n", kChunk);
    const std::string chunk = chunkSize + std::string(kChunk, 'x') + "\r\n";
    RawConnection connection(mock.Port());
    ASSERT_TRUE(
        connection.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n"));
    bool answered = false;
    for (size_t sent = 0; sent < kSent && !answered; sent += kChunk) {
        answered = connection.SendUntilAnswered(chunk);
    }
    if (!answered) connection.Send("0\r\n\r\n");
    const std::string answer = connection.ReadUntilClosed(60s);

    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 413 Payload Too Large");
    const std::vector<std::string> lines = mock.WaitForRequestLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(
                  R"( bytes refused: "The request is larger than the limit of 268500992 bytes")"),
              std::string::npos)
        << lines[0];
    const size_t growth = PeakResidentBytes(mock.Pid()) - peakBefore;
    // The limit's worth of body at most, and some room; all of it read would be three times that.
    if (kResidentMemoryTellsTheTruth) {
        EXPECT_LT(growth, size_t{512} << 20) << "peak resident memory grew by " << growth;
    }
    EXPECT_EQ(mock.Stop(), 0);
}

// A request of nothing but markup: whatever of it the service does not read must cost it next to
// nothing, or a few such requests take gigabytes.
TEST(MockServiceLimits, MarkupAroundTheTextCostsAboutTheRequestsOwnSize) {
    constexpr size_t kRequestBytes = size_t{16} << 20;
    struct Case {
        std::string Name;
        std::string Piece;    // repeated until the request is kRequestBytes long
        bool InText = false;  // inside AInputText, or in a header beside it
        int Status = 200;
    };
    const std::vector<Case> cases = {
        {.Name = "elements beside the text", .Piece = "<a/>", .Status = 500},
        {.Name = "attributes inside the text",
         .Piece = R"(<a b="" c="" d="" e="" f="" g=""/>)",
         .InText = true,
         .Status = 500},
        {.Name = "elements nested in the text", .Piece = "<a>", .InText = true, .Status = 500},
    };
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    const size_t peakBefore = PeakResidentBytes(mock.Pid());
    httplib::Client client = ClientOf(mock, 120s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string markup;
        markup.reserve(kRequestBytes + c.Piece.size());
        while (markup.size() < kRequestBytes) markup += c.Piece;
        std::string request = RequestEnvelope(c.InText ? markup : "x");
        if (!c.InText) {
            const std::string body = "<SOAP-ENV:Body>";
            request.insert(request.find(body), "<SOAP-ENV:Header>" + markup + "</SOAP-ENV:Header>");
        }
        markup = {};
        const auto response = client.Post("/", request, "text/xml");
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        EXPECT_EQ(response->status, c.Status) << response->body.substr(0, 1000);
    }
    const size_t growth = PeakResidentBytes(mock.Pid()) - peakBefore;
    // The body and the parser's copy of it, and room; a tree of the markup takes many times that.
    if (kResidentMemoryTellsTheTruth) {
        EXPECT_LT(growth, 8 * kRequestBytes) << "peak resident memory grew by " << growth;
    }
    EXPECT_EQ(mock.Stop(), 0);
}

// Clients that send their head one byte at a time, forever, until told to stop.
class TricklingClients {
  public:
    TricklingClients(int port, int count, std::chrono::milliseconds interval) {
        for (int i = 0; i < count; ++i)
            connections_.push_back(std::make_unique<RawConnection>(port));
        thread_ = std::thread([this, interval] { Trickle(interval); });
    }
    ~TricklingClients() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // How many of them the service has closed.
    int ClosedCount() const { return closedCount_; }
    // Waits up to `wait` until the service has closed all of them.
    bool WaitUntilAllClosed(std::chrono::seconds wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        return wake_.wait_for(lock, wait,
                              [this] { return closedCount_ == int(connections_.size()); });
    }

  private:
    void Trickle(std::chrono::milliseconds interval) {
        const std::string head =
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4096, 'z') + "\r\n\r\n";
        std::vector<bool> closed(connections_.size(), false);
        std::unique_lock<std::mutex> lock(mutex_);
        for (size_t at = 0; !stopping_; at = (at + 1) % head.size()) {
            for (size_t i = 0; i < connections_.size(); ++i) {
                if (closed[i] || connections_[i]->Send(std::string_view(head).substr(at, 1))) {
                    continue;
                }
                closed[i] = true;
                ++closedCount_;
            }
            wake_.notify_all();
            wake_.wait_for(lock, interval, [this] { return stopping_; });
        }
    }

    std::vector<std::unique_ptr<RawConnection>> connections_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<int> closedCount_{0};
    std::thread thread_;
};

TEST(MockServiceLimits, SlowHeadsNeitherStopOthersNorHoldOnForever) {
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    TricklingClients slow(mock.Port(), 8, 3s);

    httplib::Client client = ClientOf(mock, 10s);
    const auto response = client.Post("/", RequestEnvelope("x"), "text/xml");
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, 200);
    // A send can fail on such a client (the service closes on it); the bound is far above the
    // service's own time-out for a head.
    EXPECT_TRUE(slow.WaitUntilAllClosed(60s)) << slow.ClosedCount() << " of 8 closed";
    EXPECT_EQ(mock.Stop(), 0);
}

// However many connections have begun a head and then gone quiet, a whole request is answered
// at once: a worker is handed a connection only when its head is there.
TEST(MockServiceLimits, ConnectionsStalledInTheirHeadDoNotStopOthers) {
    struct Case {
        std::string Name;
        std::string Sent;
    };
    const std::vector<Case> cases = {
        {.Name = "one byte", .Sent = "P"},
        {.Name = "a head without its end", .Sent = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
    };
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::unique_ptr<RawConnection>> stalled;
        for (int i = 0; i < 300; ++i) {
            stalled.push_back(std::make_unique<RawConnection>(mock.Port()));
            ASSERT_TRUE(stalled.back()->Send(c.Sent));
        }
        // Ample for one request, and far short of the time the stalled heads take to run out.
        httplib::Client client = ClientOf(mock, 10s);
        const auto response = client.Post("/", RequestEnvelope("other"), "text/xml");
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        EXPECT_EQ(response->status, 200);
    }
    EXPECT_EQ(mock.Stop(), 0);
}

TEST(MockServiceLimits, IdleKeptConnectionsDoNotStopOthers) {
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    const std::string body = RequestEnvelope("kept");
    std::vector<std::unique_ptr<RawConnection>> kept;
    for (int i = 0; i < 100; ++i) {
        kept.push_back(std::make_unique<RawConnection>(mock.Port()));
        ASSERT_TRUE(kept.back()->Send(PostHead(body.size()) + body));
    }
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        httplib::Client client = ClientOf(mock, 10s);
        const auto response = client.Post("/", RequestEnvelope("other"), "text/xml");
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        EXPECT_EQ(response->status, 200);
    }
    // The kept ones were answered too, each on its own connection.
    for (const auto& connection : kept) {
        EXPECT_EQ(StatusLine(connection->ReadAnswer(30s)), "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(mock.Stop(), 0);
}

// A kept connection's next request may come with the last one, or in pieces around its answer:
// each is answered once its head is whole, in order.
TEST(MockServiceLimits, AnswersRequestsThatComeTogetherOrInPieces) {
    const std::string first = RequestEnvelope("first");
    const std::string second = RequestEnvelope("second");
    const std::string firstRequest = PostHead(first.size()) + first;
    const std::string secondRequest = PostHead(second.size()) + second;
    const size_t inHead = secondRequest.find("Content-Length");
    struct Step {
        std::string Sent;
        int Answers;  // read after sending
    };
    struct Case {
        std::string Name;
        std::vector<Step> Steps;
    };
    const std::vector<Case> cases = {
        {.Name = "both at once", .Steps = {{firstRequest + secondRequest, 2}}},
        {.Name = "the second head cut short, its rest after the first answer",
         .Steps = {{firstRequest + secondRequest.substr(0, inHead), 1},
                   {secondRequest.substr(inHead), 1}}},
        {.Name = "the second head whole, its body after the first answer",
         .Steps = {{firstRequest + PostHead(second.size()), 1}, {second, 1}}},
    };
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RawConnection connection(mock.Port());
        for (const Step& step : c.Steps) {
            ASSERT_TRUE(connection.Send(step.Sent));
            for (int i = 0; i < step.Answers; ++i) {
                EXPECT_EQ(StatusLine(connection.ReadAnswer(30s)), "HTTP/1.1 200 OK");
            }
        }
        requests += 2;
        const std::vector<std::string> lines = mock.WaitForRequestLines(requests);
        ASSERT_EQ(lines.size(), requests);
        EXPECT_NE(lines[requests - 2].find(R"(text="first")"), std::string::npos);
        EXPECT_NE(lines[requests - 1].find(R"(text="second")"), std::string::npos);
    }
    EXPECT_EQ(mock.Stop(), 0);
}

// The service's own socket of the connection whose client side is `clientFd`, taken from the
// running service through a pidfd.
int ServiceSocketOf(pid_t pid, int clientFd) {
    sockaddr_in client{};
    socklen_t length = sizeof client;
    if (getsockname(clientFd, reinterpret_cast<sockaddr*>(&client), &length) != 0) return -1;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return -1;
    int found = -1;
    for (int target = 3; target < 1024 && found < 0; ++target) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target, 0));
        if (fd < 0) continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == client.sin_port &&
            peer.sin_addr.s_addr == client.sin_addr.s_addr) {
            found = fd;
        } else {
            close(fd);
        }
    }
    close(pidfd);
    return found;
}

// An answer goes out in more than one write; with Nagle's algorithm on, a kept connection waits
// for the client's delayed acknowledgement between them.
TEST(MockServiceLimits, AnswersWithoutWaitingForAcknowledgements) {
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    RawConnection connection(mock.Port());
    const std::string body = RequestEnvelope("x");
    ASSERT_TRUE(connection.Send(PostHead(body.size()) + body));
    ASSERT_EQ(StatusLine(connection.ReadAnswer(30s)), "HTTP/1.1 200 OK");

    const int serviceSide = ServiceSocketOf(mock.Pid(), connection.Fd());
    ASSERT_GE(serviceSide, 0) << "the service's socket of the kept connection: "
                              << std::strerror(errno);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(serviceSide, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    close(serviceSide);
    EXPECT_NE(noDelay, 0);
    EXPECT_EQ(mock.Stop(), 0);
}

TEST(MockServiceLimits, TheXmlParserWritesNothingToStandardError) {
    struct Case {
        std::string Name;
        std::string Body;
    };
    const std::vector<Case> cases = {
        {.Name = "bytes the declared encoding cannot decode",
         .Body = "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>" +
                 RequestEnvelope("\x1B$B\xFF\xFE")},
        {.Name = "odd UTF-16", .Body = "\xFF\xFE<\0a\0>"},
        {.Name = "unknown encoding",
         .Body = "<?xml version=\"1.0\" encoding=\"x-none\"?>" + RequestEnvelope("\x01\xFF")},
        {.Name = "not proper UTF-8", .Body = RequestEnvelope("\xC3\x28\x01")},
        {.Name = "control character", .Body = RequestEnvelope("a\x01")},
    };
    MockServiceProcess mock;
    ASSERT_TRUE(mock.Started()) << mock.StartFailure();
    httplib::Client client = ClientOf(mock, 30s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto response = client.Post("/", c.Body, "text/xml");
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        EXPECT_EQ(response->status, 500);
        EXPECT_NE(response->body.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos);
    }
    EXPECT_EQ(mock.Stop(), 0);
    EXPECT_EQ(mock.Stderr(), "");
}

}  // namespace
