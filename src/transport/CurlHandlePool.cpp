#include "transport/CurlHandlePool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "transport/CurlFailure.h"
#include "transport/CurlGlobal.h"

namespace {

using TPair = std::pair<CURL*, CURLM*>;

void CleanUp(TPair pair) {
    // The multi handle first: it closes the connections it keeps, through the easy handle's
    // socket callbacks.
    if (pair.second) curl_multi_cleanup(pair.second);
    if (pair.first) curl_easy_cleanup(pair.first);
}

class TIdlePairs {
  public:
    TPair Take() {
        std::lock_guard<std::mutex> guard(lock_);
        if (idle_.empty()) return {nullptr, nullptr};
        TPair pair = idle_.back();
        idle_.pop_back();
        return pair;
    }

    // False when enough pairs are kept already; the caller cleans this one up.
    bool Keep(TPair pair) {
        std::lock_guard<std::mutex> guard(lock_);
        if (idle_.size() >= static_cast<size_t>(kIdleCurlHandles)) return false;
        idle_.push_back(pair);
        return true;
    }

  private:
    std::mutex lock_;
    std::vector<TPair> idle_;
};

// Never destroyed: a transport in a static object may return its pair during exit.
TIdlePairs& IdlePairs() {
    static TIdlePairs& pairs = *new TIdlePairs;
    return pairs;
}

TPair MakePair(CURLcode& failure) {
    EnsureCurlGlobal();
    TPair pair{curl_easy_init(), curl_multi_init()};
    if (pair.first == nullptr || pair.second == nullptr) {
        CleanUp(pair);
        failure = CURLE_FAILED_INIT;
        return {nullptr, nullptr};
    }
    return pair;
}

}  // namespace

void AppendHeader(TCurlHeaders& list, const std::string& line) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) throw std::bad_alloc();
    // On success libcurl returns the head of the same list, or a new one when it was empty.
    static_cast<void>(list.release());
    list.reset(extended);
}

TTlsSessionCache::TTlsSessionCache() {
    EnsureCurlGlobal();
    share_ = curl_share_init();
    // Refused only by a libcurl without TLS, whose handles then keep no sessions at all.
    if (share_ != nullptr) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

TTlsSessionCache::~TTlsSessionCache() {
    if (share_ != nullptr) curl_share_cleanup(share_);
}

std::unique_ptr<TCurlLease> TCurlLease::Open(TTlsSessionCache& sessions, CURLcode& failure) {
    if (sessions.Share() == nullptr) {
        failure = CURLE_OUT_OF_MEMORY;
        return nullptr;
    }
    TPair pair = IdlePairs().Take();
    if (pair.first == nullptr) {
        pair = MakePair(failure);
        if (pair.first == nullptr) return nullptr;
    }
    CURL* curl = pair.first;
    std::unique_ptr<TCurlLease> lease(new TCurlLease(curl, pair.second));
    const CURLcode results[] = {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &TCurlLease::OnOpenSocket),
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, lease.get()),
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &TCurlLease::OnCloseSocket),
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, lease.get()),
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, lease->errorText_.data()),
        // Before the handle's first transfer: libcurl gives a handle that has run one a session
        // cache of its own, which taking up a shared one would leak. So every lease takes one up,
        // and a handle goes back to the idle pairs without any.
        curl_easy_setopt(curl, CURLOPT_SHARE, sessions.Share()),
    };
    for (const CURLcode result : results) {
        if (result != CURLE_OK) {
            failure = result;
            return nullptr;  // the lease puts the pair back, reset
        }
    }
    return lease;
}

const char* TCurlLease::ErrorText() {
    const std::string shown = CurlTextWithoutPasswords(errorText_.data());
    // Cut only past every mask: the cut never reveals what a mask hides.
    const std::size_t length = std::min(shown.size(), errorText_.size() - 1);
    shown.copy(errorText_.data(), length);
    errorText_[length] = '\0';
    return errorText_.data();
}

CURLcode TCurlLease::UseHeaders(TCurlHeaders headers) {
    const CURLcode result = curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers.get());
    if (result == CURLE_OK) headers_ = std::move(headers);
    return result;
}

TCurlLease::~TCurlLease() {
    // A kept connection would carry this transport's exchange into the next one; cleaning up
    // closes it (through OnCloseSocket, while this lease still exists).
    if (openSockets_ != 0) {
        CleanUp({curl_, multi_});
        return;
    }
    // Reset drops every option, credentials, header list and error buffer included, but keeps the
    // shared cache: it is let go first. The handle's other caches are left empty by the options
    // every transport sets (no DNS cache, no cookie engine).
    curl_easy_setopt(curl_, CURLOPT_SHARE, nullptr);
    curl_easy_reset(curl_);
    if (!IdlePairs().Keep({curl_, multi_})) CleanUp({curl_, multi_});
}

namespace {

TCurlLease::TPeer PeerOf(const curl_sockaddr& address) {
    TCurlLease::TPeer peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family == AF_INET) {
        const auto& ip4 = reinterpret_cast<const sockaddr_in&>(address.addr);
        if (inet_ntop(AF_INET, &ip4.sin_addr, text, sizeof text)) peer.Address = text;
        peer.Port = ntohs(ip4.sin_port);
    } else if (address.family == AF_INET6) {
        const auto& ip6 = reinterpret_cast<const sockaddr_in6&>(address.addr);
        if (inet_ntop(AF_INET6, &ip6.sin6_addr, text, sizeof text)) peer.Address = text;
        peer.Port = ntohs(ip6.sin6_port);
    }
    return peer;
}

}  // namespace

curl_socket_t TCurlLease::OnOpenSocket(void* lease, curlsocktype, curl_sockaddr* address) {
    auto& self = *static_cast<TCurlLease*>(lease);
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) ++self.openSockets_;
    self.triedPeer_ = PeerOf(*address);
    return socket;
}

int TCurlLease::OnCloseSocket(void* lease, curl_socket_t socket) {
    --static_cast<TCurlLease*>(lease)->openSockets_;
    return ::close(socket) == 0 ? 0 : 1;
}
