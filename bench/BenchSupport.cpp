/*
 * Gives the benchmarks their texts, loopback HTTP services and memory readings. The services share
 * one path: ListenOnLoopback opens the socket, AcceptNext yields connections, ReadRequest takes in
 * a request by its Content-Length, and WriteAll sends back a fixed SuccessResponse.
 * TLoopbackResponder runs this on one thread of its own and shares its last small request with
 * callers under a mutex, while ServeKeptConnections gives each connection a detached thread. A
 * failing system call during setup throws with the errno text; a failure while reading or writing
 * one connection only ends that exchange.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

// Counts header and body together. A larger request is still read and answered, but LastRequest
// goes on returning the one before it.
constexpr size_t kKeptRequestLimit = 64 * 1024;

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // A peer that has already closed gives an error here; without MSG_NOSIGNAL it would raise
        // SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send may take only part of the data, so the loop goes on from the first byte not yet
        // accepted.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The Content-Length of a request header, 0 when it has none.
size_t ContentLength(std::string_view header) {
    // The leading line break ties the match to the start of a header line, so "X-Content-Length:"
    // is not taken for it. The name is in lower case because only the header's side is lowered in
    // the comparison.
    static constexpr std::string_view kName = "\r\ncontent-length:";
    for (size_t i = 0; i + kName.size() <= header.size(); ++i) {
        size_t k = 0;
        while (k < kName.size() && LowerAscii(header[i + k]) == kName[k]) ++k;
        // strtoull skips the blanks after the colon and stops at the carriage return, so " 42\r\n"
        // gives 42.
        if (k == kName.size()) return std::strtoull(header.data() + i + k, nullptr, 10);
    }
    return 0;
}

// Reads one request whole; returns it when it has at most `keepLimit` bytes, else empty.
std::string ReadRequest(int fd, size_t keepLimit) {
    std::string header;
    // One buffer for every request of the thread: a fresh one a connection would cost the
    // responder more than the exchange itself.
    thread_local std::vector<char> buffer(256 * 1024);
    size_t headerEnd = std::string::npos;
    size_t bodyRead = 0;
    while (headerEnd == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        header.append(buffer.data(), static_cast<size_t>(n));
        // The search covers all bytes so far, not just the new ones, because the blank line may be
        // split between two reads.
        headerEnd = header.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            headerEnd += 4;
            // The read that completes the header often brings body bytes too. With a header of 200
            // bytes, a length of 1000 and 700 bytes received, bodyRead starts at 500 and the loop
            // below waits for 500 more.
            bodyRead = header.size() - headerEnd;
        }
    }
    const size_t length = ContentLength(std::string_view(header).substr(0, headerEnd));
    // A limit of 0 keeps nothing, since the header alone has at least four bytes.
    const bool keep = headerEnd + length <= keepLimit;
    if (keep) {
        header.reserve(headerEnd + length);
    } else {
        // Only the copy is given up; the body is still read below. On Linux, closing a socket with
        // unread input sends a reset, which can cost the client its answer.
        header.clear();
    }
    while (bodyRead < length) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        if (keep) header.append(buffer.data(), static_cast<size_t>(n));
        bodyRead += static_cast<size_t>(n);
    }
    return header;
}

// Answers the fixed success and closes the connection.
void AnswerAndClose(int fd) {
    static const std::string response = SuccessResponse();
    WriteAll(fd, response.data(), response.size());
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// The next connection of the accept loop, or -1 when the listening socket was shut down.
int AcceptNext(int listenFd) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        // An interrupted call or a client that gave up while queued concerns no later connection,
        // so the loop goes on; other errors end it.
        if (errno != EINTR && errno != ECONNABORTED) return -1;
    }
}

}  // namespace

void CopyIntoFreshMemory(const char* source, size_t size) {
    char* destination = static_cast<char*>(std::malloc(size));
    if (!destination) throw std::bad_alloc();
    std::memcpy(destination, source, size);
    // Makes the copy count as used; otherwise the compiler could drop the allocation, the copy and
    // the free together.
    benchmark::DoNotOptimize(destination);
    benchmark::ClobberMemory();
    std::free(destination);
}

// Whole lines are repeated and the last is cut to fit: the line has 77 units, so 100 units are one
// line and the first 23 units of the next.
std::u16string AsciiText(size_t units) {
    static constexpr std::u16string_view kLine =
        u"The quick brown fox jumps over the lazy dog; 0123456789 (x+y)*z = [a,b] {c}\r\n";
    std::u16string text;
    text.reserve(units);
    while (text.size() < units) text.append(kLine.substr(0, units - text.size()));
    return text;
}

std::u16string MixedText(size_t units) {
    static constexpr std::u16string_view kLine =
        u"Gr\u00FC\u00DFe aus K\u00F6ln, \u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440, "
        u"\u4F60\u597D\u4E16\u754C \U0001F600 a<b & c>d \u20AC 42\r\n";
    std::u16string text;
    text.reserve(units + 1);
    while (text.size() < units) text.append(kLine);
    // The cut can fall inside the emoji, which takes two units. For 34 units, 33 come before it
    // and its first half is the last; replacing that half with a full stop keeps the length exact.
    text.resize(units);
    // Never end on half a surrogate pair.
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.back() = u'.';
    return text;
}

std::string SuccessResponse(bool keepConnection) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<NS1:ExecuteTriggerResponse xmlns:NS1=\"urn:WEBSRVISERTRG\">"
        "<return xsi:type=\"xsd:int\">0</return>"
        "<AErrorText xsi:type=\"xsd:string\"></AErrorText>"
        "</NS1:ExecuteTriggerResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // The length is taken from the body itself, so the envelope can be edited freely. HTTP/1.1
    // keeps connections open by default, so only the closing form needs a Connection header.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
           std::to_string(body.size()) + (keepConnection ? "" : "\r\nConnection: close") +
           "\r\n\r\n" + body;
}

int ListenOnLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below finds out which.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
    if (::listen(fd, 1024) != 0) Fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("getsockname");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int ServeOnLoopback(const char* program, const std::function<void(int listenFd)>& serve) {
    try {
        uint16_t port = 0;
        const int listenFd = ListenOnLoopback(port);
        std::printf("%u\n", static_cast<unsigned>(port));
        // Standard output into a pipe is buffered in blocks, so without the flush a parent process
        // could wait for the port while `serve` runs. The socket already listens, so the reader
        // can connect at once.
        std::fflush(stdout);
        serve(listenFd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    return 0;
}

TLoopbackResponder::TLoopbackResponder() : TLoopbackResponder(std::chrono::milliseconds(0)) {}

TLoopbackResponder::TLoopbackResponder(std::chrono::milliseconds answerDelay)
    : answerDelay_(answerDelay) {
    listenFd_ = ListenOnLoopback(port_);
    // Started last, when the socket and the delay that Serve uses are set.
    thread_ = std::thread([this] { Serve(); });
}

TLoopbackResponder::~TLoopbackResponder() {
    // The order matters: the shutdown wakes a blocked accept, the join waits for an exchange in
    // progress, its delay included, and only then is the descriptor closed, so that its number
    // cannot be reused while the thread still holds it.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
}

std::string TLoopbackResponder::Address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/soap/IWebSrviTrg";
}

std::string TLoopbackResponder::LastRequest() const {
    std::lock_guard<std::mutex> guard(lastLock_);
    return last_;
}

// Connections are served strictly one after another, so delays add up: with 100 ms, two calls made
// together end after about 100 and 200 ms.
void TLoopbackResponder::Serve() {
    while (!stopping_) {
        const int fd = AcceptNext(listenFd_);
        if (fd < 0) return;
        // Kept before the answer, so that it is there once the caller has its answer.
        std::string request = ReadRequest(fd, kKeptRequestLimit);
        // Empty means that the request broke off or was over the limit; the earlier one then
        // stays.
        if (!request.empty()) {
            std::lock_guard<std::mutex> guard(lastLock_);
            last_ = std::move(request);
        }
        std::this_thread::sleep_for(answerDelay_);
        AnswerAndClose(fd);
    }
}

void TLoopbackResponder::ServeForever(int listenFd, const std::string& capturePath) {
    bool capture = !capturePath.empty();
    for (int fd; (fd = AcceptNext(listenFd)) >= 0;) {
        // Once the capture is done, the limit of 0 has later requests read and counted without
        // being stored.
        const std::string request = ReadRequest(fd, capture ? SIZE_MAX : 0);
        // Written before the answer, so that it is on disk once its sender has ended.
        if (capture) {
            std::ofstream(capturePath, std::ios::binary)
                .write(request.data(), static_cast<std::streamsize>(request.size()));
            capture = false;
        }
        AnswerAndClose(fd);
    }
}

namespace {

void ServeKeptConnection(int fd, bool reset, const TKeptService& service) {
    static const std::string kept = SuccessResponse(true);
    static const std::string last = SuccessResponse(false);
    for (size_t answered = 0;;) {
        // Kept whole: a request of its own on a connection that ends before it is over is empty.
        const std::string request = ReadRequest(fd, SIZE_MAX);
        if (request.empty()) break;
        if (reset) {
            // A zero linger makes the close a reset.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            break;
        }
        std::this_thread::sleep_for(service.AnswerDelay);
        // The mark is tested for being empty first, since find reports an empty string in every
        // request. The second comes on top of AnswerDelay.
        if (!service.HoldMark.empty() && request.find(service.HoldMark) != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ++answered;
        // With a limit of 3, the first two answers leave the connection open and the third
        // announces the close, so the client knows not to send a fourth there.
        const bool closing =
            service.RequestsPerConnection != 0 && answered == service.RequestsPerConnection;
        const std::string& response = closing ? last : kept;
        if (!WriteAll(fd, response.data(), response.size()) || closing) break;
    }
    ::close(fd);
}

}  // namespace

// The detached threads refer to `service` rather than copy it, so it must outlive them all.
void ServeKeptConnections(int listenFd, const TKeptService& service) {
    for (size_t accepted = 1;; ++accepted) {
        const int fd = AcceptNext(listenFd);
        if (fd < 0) Fail("accept");
        // Counting starts at 1, so a ResetEvery of 3 resets the third, sixth and ninth
        // connections.
        const bool reset = service.ResetEvery != 0 && accepted % service.ResetEvery == 0;
        std::thread([fd, reset, &service] { ServeKeptConnection(fd, reset, service); }).detach();
    }
}

std::string RawSocketCall(uint16_t port, std::string_view request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    // Without Nagle's algorithm, a short last segment leaves at once instead of waiting for an
    // acknowledgement, which would distort the timing.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        Fail("connect");
    }
    if (!WriteAll(fd, request.data(), request.size())) {
        ::close(fd);
        Fail("send");
    }
    char buffer[4096];
    std::string response;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // An error ends the reading just as the server's close does, so the caller gets what has
        // arrived, possibly nothing.
        if (n <= 0) break;
        response.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return response;
}

namespace {
size_t StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the whole field name match, not just the beginning of a longer one.
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            // The kernel gives these fields in kB: a line with 2048 kB yields 2097152 bytes.
            return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
        }
    }
    return 0;
}
}  // namespace

void ResetPeakResident() {
    // The temporary stream is flushed and closed at the end of this statement, so the reset has
    // been written before the work to be measured begins.
    std::ofstream("/proc/self/clear_refs") << "5";
}
size_t PeakResident() {
    return StatusField("VmHWM");
}
size_t CurrentResident() {
    return StatusField("VmRSS");
}

}  // namespace bench
