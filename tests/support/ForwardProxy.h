// A loopback forward proxy on plain sockets for tests of sends through a proxy. It takes a request
// in absolute form ("POST http://host:port/path HTTP/1.1") and passes it on in origin form, or a
// CONNECT and opens a tunnel; either way it then relays bytes both ways until one side closes, so
// each client connection serves one request. It may demand Basic sign-in (407) and may refuse
// every request; it records the head of every request it was sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct TProxyRules {
    // "user:password" that Proxy-Authorization must carry in Basic; empty: no sign-in.
    std::string basicUser{};
    // Answers every request with 403 and passes nothing on.
    bool refuse = false;
};

class ForwardProxy {
  public:
    using TRules = TProxyRules;

    ForwardProxy() : ForwardProxy(TRules{}) {}
    explicit ForwardProxy(TRules rules);
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string Url() const;
    // The heads of the requests received so far, in the order they came.
    std::vector<std::string> Heads() const;

  private:
    void AcceptLoop();
    void Serve(int client);
    // False once the proxy stops or the peer is gone.
    bool Relay(int client, int target);

    TRules rules_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::vector<std::thread> workers_;
    std::thread acceptThread_;
};

// A loopback port on which nothing listens: a proxy that is down.
uint16_t ClosedLoopbackPort();

}  // namespace testsupport
