// The HTTP serving of quorvane-mock-service: cpp-httplib reads each request and writes each
// answer, on connections that this server keeps itself, so that no client can hold a worker for
// long. A connection has a worker only while a request of it is read or answered: one that waits
// for its next request is watched by a single thread and closed after the keep-alive time-out,
// a head must arrive whole within its time-out and a body must keep moving.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

struct MockServerLimits {
    size_t Workers = 32;                                // connections served at once
    size_t MaxHeadBytes = 64 * 1024;                    // request line and headers together
    std::chrono::milliseconds HeadTimeout{10'000};      // for the whole head, from its first byte
    std::chrono::milliseconds BodyIdleTimeout{30'000};  // a body that moves no byte this long
    std::chrono::milliseconds BodyTimeout{600'000};     // for the whole body
    std::chrono::milliseconds WriteTimeout{30'000};     // an answer the client does not take
    std::chrono::seconds KeepAliveTimeout{5};           // a kept connection left idle
    size_t MaxIdleConnections = 1000;                   // past this, the longest idle one is closed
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
    class IdleConnections;
    class Workers;

    bool process_and_close_socket(socket_t sock) override;
    // Serves requests while they come; hands the connection to the idle watcher between them.
    void Serve(int fd);

    const MockServerLimits limits_;
    int stopPipe_[2] = {-1, -1};  // readable once the server stops: wakes every waiting worker
    std::unique_ptr<httplib::ThreadPool> pool_;
    std::unique_ptr<IdleConnections> idle_;
};
