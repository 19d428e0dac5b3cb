/*
 * Accepts loopback connections on one thread and serves each on a worker thread of its own. A
 * worker reads the request head, records it, answers with a refusal or connects to the target
 * port, and then relays bytes until one side ends. The wake pipe is shared by the accept loop and
 * the relays: the destructor writes to it once, and that ends both. The mutex guards just the
 * recorded heads, which tests may read while workers still add to them.
 */
#include "ForwardProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "Base64.h"
#include "common/AsciiText.h"

namespace testsupport {

namespace {

// Binding with port 0 lets the kernel pick a free port, which getsockname then reads back into
// `port`. Clients can connect as soon as this returns, because the kernel queues connections
// before anyone accepts them.
int ListeningSocket(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int ConnectToLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a vanished peer an error here; without it SIGPIPE would end the whole
        // test process.
        const ssize_t written = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads up to the end of the head; what came after it stays in `rest`.
std::optional<std::string> ReadHead(int fd, std::string& rest) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        // Searches the whole text again after each read, so a blank line split between two reads
        // is still found. For "A\r\n\r\nxy" the match is at 1: the head keeps the first 5 bytes
        // and `rest` gets "xy".
        if (const auto end = bytes.find("\r\n\r\n"); end != std::string::npos) {
            rest = bytes.substr(end + 4);
            bytes.resize(end + 4);
            return bytes;
        }
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The value of a header field of `head`, the name in any case; empty when it is absent.
std::string FieldValue(const std::string& head, std::string_view name) {
    // Starting at the first line break skips the request line. The head ends in an empty line, so
    // the last step sets `at` two bytes before the end and the loop stops there.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line(head.data() + start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameTextAscii(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
        at = end;
    }
    return {};
}

std::string Answer(std::string_view statusLine, std::string_view extraField = {}) {
    const std::string body = "<html>proxy</html>";
    std::string answer = std::string(statusLine) + "\r\n";
    if (!extraField.empty()) answer += std::string(extraField) + "\r\n";
    return answer + "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The port of "127.0.0.1:PORT" or of "http://127.0.0.1:PORT/..."; none for any other host.
std::optional<uint16_t> LoopbackPort(std::string_view target) {
    if (target.starts_with("http://")) target.remove_prefix(7);
    if (!target.starts_with("127.0.0.1:")) return std::nullopt;
    target.remove_prefix(10);
    uint16_t port = 0;
    const auto [end, error] = std::from_chars(target.data(), target.data() + target.size(), port);
    if (error != std::errc()) return std::nullopt;
    return port;
}

}  // namespace

ForwardProxy::ForwardProxy(TRules rules) : rules_(std::move(rules)) {
    // The socket listens and port_ is set before the thread starts, so Port() and Url() hold from
    // the moment the constructor returns.
    listenFd_ = ListeningSocket(port_);
    if (pipe2(wakeFds_, O_CLOEXEC) != 0) {
        close(listenFd_);
        throw std::runtime_error("pipe failed");
    }
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The stop byte is never read from the pipe, so its read end stays readable and wakes the accept
// loop and each relay, however many there are. The accept thread is joined first because it alone
// adds to workers_; after that the vector can be walked without a lock. The descriptors close
// last, once no thread polls them.
ForwardProxy::~ForwardProxy() {
    const char stop = 's';
    [[maybe_unused]] const ssize_t written = write(wakeFds_[1], &stop, 1);
    acceptThread_.join();
    for (std::thread& worker : workers_) worker.join();
    close(listenFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
}

std::string ForwardProxy::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ForwardProxy::Heads() const {
    const std::lock_guard lock(mutex_);
    return heads_;
}

void ForwardProxy::AcceptLoop() {
    for (;;) {
        pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply tried again.
        if (poll(watched, 2, -1) < 0) continue;
        // The wake pipe is looked at before the listener, so no new client is taken once the stop
        // has been seen.
        if (watched[1].revents != 0) return;
        const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) workers_.emplace_back([this, client] { Serve(client); });
    }
}

void ForwardProxy::Serve(int client) {
    std::string rest;
    const std::optional<std::string> head = ReadHead(client, rest);
    if (!head) {
        close(client);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // Recorded before the rules are applied, so requests answered with 403, 407 or 502 show up
        // in Heads() too.
        heads_.push_back(*head);
    }
    const std::size_t methodEnd = head->find(' ');
    const std::size_t targetEnd = head->find(' ', methodEnd + 1);
    const std::string method = head->substr(0, methodEnd);
    const std::string target = head->substr(methodEnd + 1, targetEnd - methodEnd - 1);
    const bool tunnel = method == "CONNECT";
    const auto port = LoopbackPort(target);

    std::string refusal;
    // The order decides the answer: a refusing proxy or a target off the loopback gets 403 even
    // when the sign-in is missing as well, and 407 comes before any connection to the target is
    // tried.
    if (rules_.refuse || !port) {
        refusal = Answer("HTTP/1.1 403 Forbidden");
    } else if (!rules_.basicUser.empty() &&
               FieldValue(*head, "Proxy-Authorization") != "Basic " + Base64(rules_.basicUser)) {
        refusal = Answer("HTTP/1.1 407 Proxy Authentication Required",
                         "Proxy-Authenticate: Basic realm=\"test proxy\"");
    }
    const int service = refusal.empty() ? ConnectToLoopback(*port) : -1;
    if (refusal.empty() && service < 0) refusal = Answer("HTTP/1.1 502 Bad Gateway");
    if (!refusal.empty()) {
        // The body of a refused request is not read: the connection ends with the answer.
        WriteAll(client, refusal);
        shutdown(client, SHUT_WR);
        close(client);
        return;
    }
    bool going = true;
    if (tunnel) {
        // `rest` holds tunnel bytes that arrived together with the CONNECT head; they must reach
        // the target before anything the relay reads later.
        going = WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                WriteAll(service, rest);
    } else {
        // The request goes on in origin form; the proxy's own fields stay here.
        const std::size_t pathStart = target.find('/', 7);
        std::string passed = method + " " + target.substr(pathStart) + head->substr(targetEnd);
        for (const char* own : {"Proxy-Authorization", "Proxy-Connection"}) {
            const std::string value = FieldValue(passed, own);
            if (value.empty()) continue;
            const std::string line = std::string(own) + ": " + value + "\r\n";
            if (const auto at = passed.find(line); at != std::string::npos)
                passed.erase(at, line.size());
        }
        // The part of the body that was read along with the head goes out first; the relay carries
        // the remainder.
        going = WriteAll(service, passed + rest);
    }
    if (going) Relay(client, service);
    close(service);
    close(client);
}

// One thread serves both directions, so the end of either side, or a failed write, ends the relay
// for both. Serve then closes the two sockets.
bool ForwardProxy::Relay(int client, int target) {
    char buffer[16384];
    for (;;) {
        pollfd watched[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(watched, 3, -1) < 0) continue;
        if (watched[2].revents != 0) return false;
        for (int side = 0; side < 2; ++side) {
            if (watched[side].revents == 0) continue;
            const int from = watched[side].fd;
            const int to = side == 0 ? target : client;
            const ssize_t got = recv(from, buffer, sizeof(buffer), 0);
            if (got <= 0 ||
                !WriteAll(to, std::string_view(buffer, static_cast<std::size_t>(got)))) {
                return false;
            }
        }
    }
}

// Takes a port the kernel considers free and closes the listener at once, so a connection to it is
// refused instead of hanging.
uint16_t ClosedLoopbackPort() {
    uint16_t port = 0;
    close(ListeningSocket(port));
    return port;
}

}  // namespace testsupport
