// libcurl easy handles kept for the process. Making one costs more than the exchange it serves
// on a near network (its own multi handle, a socket pair, their set-up and tear-down), and every
// send makes a new transport. A transport leases a handle instead; when it is done, a handle
// that holds no open socket goes back, reset, for the next lease. One that still holds a
// connection is cleaned up, which closes it: a connection never outlives its transport.
#pragma once

#include <curl/curl.h>

#include <memory>

class TCurlLease {
  public:
    // Takes an idle handle or makes one. None when libcurl cannot, `failure` saying why.
    static std::unique_ptr<TCurlLease> Open(CURLcode& failure);
    ~TCurlLease();
    TCurlLease(const TCurlLease&) = delete;
    TCurlLease& operator=(const TCurlLease&) = delete;

    // Every option at libcurl's default, apart from the socket callbacks that count this lease's
    // open sockets; they must stay in place.
    CURL* Handle() const { return curl_; }
    int OpenSockets() const { return openSockets_; }

  private:
    explicit TCurlLease(CURL* curl) : curl_(curl) {}
    static curl_socket_t OnOpenSocket(void* lease, curlsocktype purpose, curl_sockaddr* address);
    static int OnCloseSocket(void* lease, curl_socket_t socket);

    CURL* curl_;
    int openSockets_ = 0;
};

// Idle handles kept at most; more only arise with that many sends at once.
constexpr int kIdleCurlHandles = 4;
