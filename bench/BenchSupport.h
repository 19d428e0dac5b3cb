// What the benchmarks share: texts to send, a loopback responder with a fixed success answer, a
// raw-socket client for it, the process's peak resident memory, and a plain copy for reference.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace bench {

// `size` bytes copied from `source` into memory allocated for this copy alone, then freed: what
// writing a result of that size into fresh memory costs at the least, page faults included.
void CopyIntoFreshMemory(const char* source, size_t size);

// `units` UTF-16 units of printable ASCII with line breaks, or of a mix of ASCII, Latin, Cyrillic,
// CJK, a surrogate pair and the three markup characters.
std::u16string AsciiText(size_t units);
std::u16string MixedText(size_t units);

// The answer of a successful call: status 200, text/xml, Content-Length, Connection: close
// unless `keepConnection`, and an envelope with return 0 and an empty AErrorText.
std::string SuccessResponse(bool keepConnection = false);

// How a service that keeps its connections treats them; see ServeKeptConnections.
struct TKeptService {
    std::chrono::milliseconds AnswerDelay{0};  // waited before each answer
    size_t RequestsPerConnection = 0;          // answers before it closes one; 0: no limit
    size_t ResetEvery = 0;  // every Nth connection is reset at its first request; 0: none
    std::string HoldMark;   // a request that holds it is answered only after a second
};

// An accept loop on the calling thread that serves each connection on a thread of its own,
// request after request (HTTP/1.1 persistent connections), until the process ends.
[[noreturn]] void ServeKeptConnections(int listenFd, const TKeptService& service);

// A plain accept loop on 127.0.0.1, port 0, in its own thread: reads one request whole (the
// header and a body of Content-Length bytes), answers SuccessResponse() and closes the
// connection.
class TLoopbackResponder {
  public:
    TLoopbackResponder();
    // Answers each request `answerDelay` after it has read it whole, as a slow service does.
    explicit TLoopbackResponder(std::chrono::milliseconds answerDelay);
    ~TLoopbackResponder();
    TLoopbackResponder(const TLoopbackResponder&) = delete;
    TLoopbackResponder& operator=(const TLoopbackResponder&) = delete;

    uint16_t Port() const { return port_; }
    std::string Address() const;  // "http://127.0.0.1:PORT/soap/IWebSrviTrg"
    // The bytes of the last request of at most 64 KiB received, header and body.
    std::string LastRequest() const;
    // Runs the accept loop on the calling thread until the process ends. When `capturePath` is
    // not empty, the first request is written there whole.
    static void ServeForever(int listenFd, const std::string& capturePath);

  private:
    void Serve();

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::chrono::milliseconds answerDelay_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex lastLock_;
    std::string last_;
    std::thread thread_;
};

// The main of a loopback service as a process of its own: listens on 127.0.0.1, port 0, prints
// the port on the first line of standard output and hands the listening socket to `serve`.
// Returns the exit status when `serve` fails.
int ServeOnLoopback(const char* program, const std::function<void(int listenFd)>& serve);

// Opens a listening socket on 127.0.0.1, port 0; returns it and its port.
int ListenOnLoopback(uint16_t& port);

// One call without any library: connect, write `request`, read until the server closes.
// Returns the response.
std::string RawSocketCall(uint16_t port, std::string_view request);

// Resets the peak resident memory of this process to its current resident memory.
void ResetPeakResident();
// Peak and current resident memory of this process, in bytes.
size_t PeakResident();
size_t CurrentResident();

}  // namespace bench
