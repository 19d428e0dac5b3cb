#include "transport/CurlHandlePool.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "transport/CurlGlobal.h"

namespace {

class TIdleHandles {
  public:
    CURL* Take() {
        std::lock_guard<std::mutex> guard(lock_);
        if (idle_.empty()) return nullptr;
        CURL* curl = idle_.back();
        idle_.pop_back();
        return curl;
    }

    // False when enough handles are kept already; the caller cleans this one up.
    bool Keep(CURL* curl) {
        std::lock_guard<std::mutex> guard(lock_);
        if (idle_.size() >= static_cast<size_t>(kIdleCurlHandles)) return false;
        idle_.push_back(curl);
        return true;
    }

  private:
    std::mutex lock_;
    std::vector<CURL*> idle_;
};

// Never destroyed: a transport in a static object may return its handle during exit.
TIdleHandles& IdleHandles() {
    static TIdleHandles& handles = *new TIdleHandles;
    return handles;
}

}  // namespace

std::unique_ptr<TCurlLease> TCurlLease::Open(CURLcode& failure) {
    CURL* curl = IdleHandles().Take();
    if (curl == nullptr) {
        EnsureCurlGlobal();
        curl = curl_easy_init();
        if (curl == nullptr) {
            failure = CURLE_FAILED_INIT;
            return nullptr;
        }
    }
    std::unique_ptr<TCurlLease> lease(new TCurlLease(curl));
    const CURLcode results[] = {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &TCurlLease::OnOpenSocket),
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, lease.get()),
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &TCurlLease::OnCloseSocket),
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, lease.get()),
    };
    for (const CURLcode result : results) {
        if (result != CURLE_OK) {
            failure = result;
            return nullptr;  // the lease puts the handle back, reset
        }
    }
    return lease;
}

TCurlLease::~TCurlLease() {
    // A kept connection would carry this transport's exchange into the next one; cleaning up
    // closes it (through OnCloseSocket, while this lease still exists).
    if (openSockets_ != 0) {
        curl_easy_cleanup(curl_);
        return;
    }
    // Reset drops every option, credentials included. The handle's caches are left empty by the
    // options every transport sets (no DNS cache, no TLS session cache, no cookie engine).
    curl_easy_reset(curl_);
    if (!IdleHandles().Keep(curl_)) curl_easy_cleanup(curl_);
}

curl_socket_t TCurlLease::OnOpenSocket(void* lease, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) ++static_cast<TCurlLease*>(lease)->openSockets_;
    return socket;
}

int TCurlLease::OnCloseSocket(void* lease, curl_socket_t socket) {
    --static_cast<TCurlLease*>(lease)->openSockets_;
    return ::close(socket) == 0 ? 0 : 1;
}
