// The HTTP serving of quorvane-mock-service: cpp-httplib reads each request and writes each
// answer, on connections that this server keeps itself, so that no client can hold a worker for
// long. A connection has a worker only once the head of a request of it has come whole, while
// the request is read and answered: until then a single thread reads it, closes it after the
// keep-alive time-out when nothing comes, and gives its head a time-out from the first byte; a
// body must keep moving.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

struct MockServerLimits {
    size_t Workers = 32;                                // requests served at once
    size_t MaxHeadBytes = 64 * 1024;                    // request line and headers together
    std::chrono::milliseconds HeadTimeout{10'000};      // for the whole head, from its first byte
    std::chrono::milliseconds BodyIdleTimeout{30'000};  // a body that moves no byte this long
    std::chrono::milliseconds BodyTimeout{600'000};     // for the whole body
    std::chrono::milliseconds WriteTimeout{30'000};     // an answer the client does not take
    std::chrono::seconds KeepAliveTimeout{5};           // a kept connection left idle
    size_t MaxIdleConnections = 1000;                   // past this, the oldest waiting is closed
    int ListenQueue = 1024;                             // connections not yet accepted
};

class MockHttpServer : public httplib::Server {
  public:
    explicit MockHttpServer(const MockServerLimits& limits);
    ~MockHttpServer() override;
    MockHttpServer(const MockHttpServer&) = delete;
    MockHttpServer& operator=(const MockHttpServer&) = delete;

    // After binding: a listen queue for a burst of clients. httplib's own holds five, and a
    // client past them waits a second or more for its connection to be retried.
    void LengthenListenQueue();

    // Ends every connection and waits for the workers; after listen_after_bind has returned.
    void Shutdown();

    // For a handler: the connection of the request it answers is closed after the answer,
    // such as when the rest of the request was left unread.
    static void CloseAfterAnswer();

  private:
    class Connection;
    class WaitingConnections;
    class ParkAtOnce;

    using Clock = std::chrono::steady_clock;

    bool process_and_close_socket(socket_t sock) override;
    // Serves the request whose head is in `received`, and those that follow while their heads
    // have come with it; then hands the connection back to the waiting ones.
    void Serve(int fd, std::string_view received, Clock::time_point headDeadline);

    const MockServerLimits limits_;
    int stopPipe_[2] = {-1, -1};  // readable once the server stops: wakes every waiting worker
    std::unique_ptr<httplib::ThreadPool> pool_;
    std::unique_ptr<WaitingConnections> waiting_;
};
