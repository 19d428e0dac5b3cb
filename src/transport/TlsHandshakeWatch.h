// What the TLS messages of a transport's connections show about a refusal of the client: with
// TLS 1.3 a client ends its part of the handshake and sends the request at once, before the
// service has judged the client's certificate, so the bytes counted as sent cannot tell an alert
// that refused the client inside the handshake (the service never took the request) from one
// that came after the service took it (a certificate it asked for once it had read the request).
// Only the messages themselves tell them apart, and OpenSSL shows them to a callback only.
#pragma once

#include <cstddef>
#include <optional>

class TTlsHandshakeWatch {
  public:
    // Hears the messages of every connection made from `context` (an SSL_CTX) from now on. The
    // watch must outlive those connections.
    void Attach(void* context);

    // Forgets what it saw: the next round's connection may be another.
    void Forget();

    // The last connection's service refused the client in the handshake: it asked for a
    // certificate before its Finished, asked for none after, showed no sign of taking the
    // handshake (a session ticket, application data), and then sent an alert with which a
    // service refuses a certificate.
    bool RefusedInHandshake() const;

    // OpenSSL's message callback; `arg` is the watch.
    static void OnMessage(int written, int version, int contentType, const void* bytes,
                          std::size_t length, void* connection, void* arg);

  private:
    void Begin(const void* connection);

    const void* connection_ = nullptr;  // the SSL of the last handshake begun
    bool serverFinished_ = false;
    bool askedInHandshake_ = false;
    bool askedAfterHandshake_ = false;
    bool taken_ = false;
    std::optional<int> alert_;
};
