// quorvane-mock-service: a local ExecuteTrigger service to try quorvane and quorvane-send with,
// and to test them end to end. It answers every POST with the same result, error text or fault,
// and logs one line per request to standard output.
#include <arpa/inet.h>
#include <httplib.h>
#include <libxml/parser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "MockHttpServer.h"
#include "MockTrigger.h"
#include "common/AsciiText.h"
#include "common/IntegerText.h"

namespace {

constexpr const char* kProgram = "quorvane-mock-service";
// What the window can send: a text of up to 256 MiB, and the envelope around it.
constexpr size_t kMaxRequestBytes = (size_t{256} << 20) + 64 * 1024;
// Requests parsed at once; the others wait their turn. A parse takes a few times the request's
// size in memory.
constexpr std::ptrdiff_t kParsesAtOnce = 2;
constexpr long kMaxDelayMs = 24L * 60 * 60 * 1000;

// clang-format off
constexpr const char* kUsage = R"(Usage: quorvane-mock-service [--listen HOST:PORT] [--result N] [--error-text TEXT]
                             [--fault TEXT] [--delay-ms N]
A local ExecuteTrigger service: answers every SOAP POST on any path.
  --listen HOST:PORT  where to listen (default 127.0.0.1:50002; port 0 picks a free one)
  --result N          the result to return (signed 32-bit, default 0)
  --error-text TEXT   the error text to return (UTF-8, default empty)
  --fault TEXT        answer a SOAP fault with this faultstring instead
  --delay-ms N        wait N milliseconds before answering
  --help              show this text
Logs one line per request to standard output; stops on SIGINT or SIGTERM.
Takes requests of up to 256 MiB and 64 KiB, with elements nested at most 256 deep, at most
10,000 elements and attributes and no start tag over 64 KiB; a connection holds no worker until
its request's head has come, within 10 s of the head's first byte.
)";
// clang-format on

struct Options {
    std::string Host = "127.0.0.1";
    int Port = 50002;
    MockAnswer Answer;
    long DelayMs = 0;
    bool Help = false;
};

// The mock's numeric options: digits only, no sign, at most 12 of them.
constexpr std::size_t kMaxOptionDigits = 12;

// HOST:PORT, the host in brackets for an IPv6 literal.
void ParseListen(const std::string& value, Options& options) {
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw TUsageError{"--listen wants HOST:PORT, got \"" + value + "\""};
    }
    std::string host = value.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const auto port = ParseDecimal(std::string_view(value).substr(colon + 1),
                                   {.MaxDigits = kMaxOptionDigits, .Max = 65535});
    if (host.empty() || !port) {
        throw TUsageError{"--listen wants HOST:PORT with a port from 0 to 65535, got \"" + value +
                          "\""};
    }
    options.Host = host;
    options.Port = static_cast<int>(*port);
}

std::string XmlText(const std::string& option, const std::string& value) {
    if (const auto problem = FirstUnfitForXml(value)) {
        throw TUsageError{option + " holds " + *problem};
    }
    return value;
}

// In the order of kOptions.
enum TOptionId { kListen, kResult, kErrorText, kFault, kDelayMs, kHelp };
constexpr TCommandOption kOptions[] = {
    {.Name = "listen", .TakesValue = true},     {.Name = "result", .TakesValue = true},
    {.Name = "error-text", .TakesValue = true}, {.Name = "fault", .TakesValue = true},
    {.Name = "delay-ms", .TakesValue = true},   {.Name = "help"},
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    ReadCommandLine(argc, argv, kOptions, [&options](int option, const char* text) {
        if (option == kOperand) throw TUsageError{"unknown argument \"" + std::string(text) + "\""};
        const std::string value = text ? text : "";
        switch (static_cast<TOptionId>(option)) {
            case kHelp:
                options.Help = true;
                break;
            case kListen:
                ParseListen(value, options);
                break;
            case kResult: {
                // The same integer grammar as the result element of a response.
                const auto result = ParseInt32(value);
                if (!result) {
                    throw TUsageError{"--result wants a 32-bit integer, got \"" + value + "\""};
                }
                options.Answer.Result = *result;
                break;
            }
            case kErrorText:
                options.Answer.ErrorText = XmlText("--error-text", value);
                break;
            case kFault:
                options.Answer.Fault = XmlText("--fault", value);
                break;
            case kDelayMs: {
                const auto delay =
                    ParseDecimal(value, {.MaxDigits = kMaxOptionDigits, .Max = kMaxDelayMs});
                if (!delay) {
                    throw TUsageError{"--delay-ms wants milliseconds from 0 to " +
                                      std::to_string(kMaxDelayMs) + ", got \"" + value + "\""};
                }
                options.DelayMs = static_cast<long>(*delay);
                break;
            }
        }
    });
    return options;
}

std::string HostPort(const std::string& host, int port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// httplib says only that binding failed; a bind of our own on the same address, with the same
// socket option, tells why.
std::string BindFailureReason(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return gai_strerror(rc);
    }
    std::string reason = "cannot bind";
    const int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd < 0) {
        reason = std::strerror(errno);
    } else {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 1) != 0) {
            reason = std::strerror(errno);
        }
        close(fd);
    }
    freeaddrinfo(found);
    if (!reason.empty()) reason[0] = AsciiLower(reason[0]);
    return reason;
}

class RequestLog {
  public:
    void Write(size_t requestSize, const std::string& what) {
        std::string line = LogLine(IsoTimeNow(), requestSize, what);
        line += '\n';
        const std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex mutex_;
};

std::string TooLargeProblem() {
    return "The request is larger than the limit of " + std::to_string(kMaxRequestBytes) + " bytes";
}

// Refuses a request without reading the rest of it, and logs it with the body bytes that were
// read; the connection closes after the answer.
void Refuse(httplib::Response& response, RequestLog& log, size_t bodyRead, int status,
            const std::string& problem) {
    log.Write(bodyRead, "refused: " + LogQuotedText(problem));
    MockHttpServer::CloseAfterAnswer();
    response.status = status;
    response.set_content(FaultEnvelope("SOAP-ENV:Client", problem), R"(text/xml; charset="utf-8")");
}

bool DeclaresTooLarge(const httplib::Request& request) {
    return request.has_header("Content-Length") &&
           request.get_header_value<uint64_t>("Content-Length") > kMaxRequestBytes;
}

bool HasBody(const httplib::Request& request) {
    return request.has_header("Transfer-Encoding") ||
           (request.has_header("Content-Length") &&
            request.get_header_value<uint64_t>("Content-Length") > 0);
}

// Held while a request is parsed.
class ParseTurn {
  public:
    ParseTurn() { turns_.acquire(); }
    ~ParseTurn() { turns_.release(); }
    ParseTurn(const ParseTurn&) = delete;
    ParseTurn& operator=(const ParseTurn&) = delete;

  private:
    static inline std::counting_semaphore<kParsesAtOnce> turns_{kParsesAtOnce};
};

// The body up to the limit, counted as it comes, chunked or not; nothing once the limit is
// passed or the client stops sending.
struct BodyReading {
    std::string Body;
    bool TooLarge = false;
    bool Whole = false;
};
BodyReading ReadBody(const httplib::Request& request, const httplib::ContentReader& reader) {
    BodyReading reading;
    // Room for the whole body at once: growing a string copies it, and for a moment holds it
    // twice. Memory that is reserved and not yet written costs nothing.
    reading.Body.reserve(request.has_header("Content-Length")
                             ? request.get_header_value<uint64_t>("Content-Length")
                             : kMaxRequestBytes);
    reading.Whole = reader([&reading](const char* data, size_t length) {
        if (length > kMaxRequestBytes - reading.Body.size()) {
            reading.TooLarge = true;
            return false;
        }
        reading.Body.append(data, length);
        return true;
    });
    return reading;
}

void Serve(httplib::Server& server, const Options& options, RequestLog& log) {
    // SO_REUSEADDR only: httplib's default SO_REUSEPORT would let a second service share a port
    // that is taken instead of saying so.
    server.set_socket_options([](int socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_payload_max_length(kMaxRequestBytes);
    // httplib would read the body of any other method whole, however long it runs.
    server.set_pre_routing_handler(
        [&log](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "POST" || !HasBody(request)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            Refuse(response, log, 0, 405, "The service takes POST requests only");
            return httplib::Server::HandlerResponse::Handled;
        });
    // A client that waits for leave to send its body is refused before it sends it.
    server.set_expect_100_continue_handler(
        [&log](const httplib::Request& request, httplib::Response& response) {
            if (!DeclaresTooLarge(request)) return 100;
            Refuse(response, log, 0, 413, TooLargeProblem());
            return 413;
        });
    server.Post(".*", [&options, &log](const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader& reader) {
        if (DeclaresTooLarge(request)) return Refuse(response, log, 0, 413, TooLargeProblem());
        BodyReading reading = ReadBody(request, reader);
        if (reading.TooLarge) {
            return Refuse(response, log, reading.Body.size(), 413, TooLargeProblem());
        }
        if (!reading.Whole) {
            return Refuse(response, log, reading.Body.size(), 400,
                          "The request ended before its body was complete");
        }
        const MockReply reply = [&] {
            const ParseTurn turn;
            return AnswerRequest(reading.Body, options.Answer);
        }();
        log.Write(reading.Body.size(), reply.LogText);
        reading = {};
        if (options.DelayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.DelayMs));
        }
        response.status = reply.Status;
        response.set_content(reply.Body, R"(text/xml; charset="utf-8")");
    });
}

int Run(const Options& options, const sigset_t& stopSignals) {
    MockHttpServer server(MockServerLimits{});
    RequestLog log;
    Serve(server, options, log);

    int port = options.Port;
    const bool bound = port == 0 ? (port = server.bind_to_any_port(options.Host)) > 0
                                 : server.bind_to_port(options.Host, port);
    if (!bound) {
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", kProgram,
                     HostPort(options.Host, options.Port).c_str(),
                     BindFailureReason(options.Host, options.Port).c_str());
        return 1;
    }
    server.LengthenListenQueue();
    std::printf("%s: listening on http://%s/\n", kProgram, HostPort(options.Host, port).c_str());
    std::fflush(stdout);

    // The signals stay blocked in every thread; this one takes them with sigwait and stops the
    // server from ordinary code. SIGUSR1 wakes it when the server ends on its own.
    std::atomic<bool> listening{true};
    std::atomic<bool> stopRequested{false};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (signal == SIGUSR1) return;
        stopRequested = true;
        // A signal that comes before the accept loop runs would find nothing to stop.
        while (listening && !server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        server.stop();
    });
    const bool listenedWell = server.listen_after_bind();
    server.Shutdown();
    listening = false;
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    if (stopRequested) return 0;
    std::fprintf(stderr, "%s: the server stopped %s\n", kProgram,
                 listenedWell ? "unexpectedly" : "after a socket failure");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    // Blocked before any thread starts, so every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const TUsageError& error) {
        return ReportUsageError(kProgram, error, kUsage);
    }
    if (options.Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const int status = Run(options, stopSignals);
    xmlCleanupParser();
    return status;
}
