// libcurl handles kept for the process: an easy handle and the multi handle that runs it, so that
// a waiting exchange can be woken to cancel it. Making them costs more than the exchange they
// serve on a near network (the multi handle's socket pair, their set-up and tear-down), and every
// send makes a new transport. A transport leases a pair instead; when it is done, a pair that
// holds no open socket goes back, reset, for the next lease. One that still holds a connection
// is cleaned up, which closes it: a connection never outlives its transport.
//
// A lease is the one owner of what libcurl reads through the handle without copying: the header
// list and the error buffer. Both go with the lease, after the handle has been reset or cleaned up,
// so the handle never points at freed memory.
//
// TLS sessions belong to the transport too, in a cache of its own that each of its leases takes
// up: a reconnect (after the service closed the connection, or after a failed exchange) resumes
// the session instead of making a new one, and no session passes to another transport.
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

// A header list for libcurl, freed with its owner.
struct TCurlHeadersFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using TCurlHeaders = std::unique_ptr<curl_slist, TCurlHeadersFree>;

// Appends one header line; raises std::bad_alloc when libcurl cannot.
void AppendHeader(TCurlHeaders& list, const std::string& line);

// The TLS sessions of one transport's connections. It must outlive every lease that took it up.
class TTlsSessionCache {
  public:
    TTlsSessionCache();
    ~TTlsSessionCache();
    TTlsSessionCache(const TTlsSessionCache&) = delete;
    TTlsSessionCache& operator=(const TTlsSessionCache&) = delete;

    // None when libcurl could not make one.
    CURLSH* Share() const { return share_; }

  private:
    CURLSH* share_ = nullptr;
};

class TCurlLease {
  public:
    // Takes an idle pair or makes one, keeping its TLS sessions in `sessions`. None when libcurl
    // cannot, `failure` saying why.
    static std::unique_ptr<TCurlLease> Open(TTlsSessionCache& sessions, CURLcode& failure);
    ~TCurlLease();
    TCurlLease(const TCurlLease&) = delete;
    TCurlLease& operator=(const TCurlLease&) = delete;

    // Every option at libcurl's default, apart from the socket callbacks that count this lease's
    // open sockets and the error buffer; they must stay in place.
    CURL* Handle() const { return curl_; }
    // The handle is added to it only while an exchange runs; it keeps the connection between.
    CURLM* Multi() const { return multi_; }
    int OpenSockets() const { return openSockets_; }

    // The address of the last connection this lease tried since ForgetTriedPeer: libcurl names
    // its peer only once a connection is up, and a refused one is worth naming too.
    struct TPeer {
        std::string Address;  // empty: none tried
        long Port = 0;
    };
    const TPeer& TriedPeer() const { return triedPeer_; }
    void ForgetTriedPeer() { triedPeer_ = TPeer(); }

    // Puts `headers` in force for the handle's next transfers, in place of the list before; that
    // one is freed only once libcurl has taken the new one.
    CURLcode UseHeaders(TCurlHeaders headers);

    // libcurl's own description of the last failure, a password in an address it quotes masked
    // (CurlTextWithoutPasswords); empty when it gave none. Masked here, where libcurl's text is
    // handed on, so that no message, detail or trace made from it can show the password.
    const char* ErrorText();
    void ForgetErrorText() { errorText_[0] = '\0'; }

  private:
    TCurlLease(CURL* curl, CURLM* multi) : curl_(curl), multi_(multi) {}
    static curl_socket_t OnOpenSocket(void* lease, curlsocktype purpose, curl_sockaddr* address);
    static int OnCloseSocket(void* lease, curl_socket_t socket);

    CURL* curl_;
    CURLM* multi_;
    int openSockets_ = 0;
    TPeer triedPeer_;
    // Freed after the destructor's body has let the handle go.
    TCurlHeaders headers_;
    // libcurl fills CURL_ERROR_SIZE bytes at most; the rest is room for masks longer than the
    // passwords they stand for.
    static constexpr std::size_t kMaskRoom = 64;
    std::array<char, CURL_ERROR_SIZE + kMaskRoom> errorText_{};
};

// Idle pairs kept at most; more only arise with that many sends at once.
constexpr int kIdleCurlHandles = 4;
