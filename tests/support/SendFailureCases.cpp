/*
 * Builds a table of failing sends, each row pairing a Start function with texts that must and must
 * not turn up in the details. Building the table opens no socket: a port is picked or a server
 * started only when a row's Start runs, so each run gets a scene of its own. Most rows go through
 * Serving, which scripts the replies before it hands out the address. The expected texts are tied
 * to the bytes the helpers produce, so change both together.
 */
#include "SendFailureCases.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "TestCertificates.h"

namespace testsupport {
namespace {

// A loopback port that nothing listens on: bound once to learn a free one, then let go.
uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The braces leave sin_port at zero, which lets the kernel pick a free port; getsockname then
    // reads the pick back into the same struct. As listen is never called, a later connect finds
    // nobody there.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Starts a server, over HTTPS when `tls` is set, and queues the replies in the order the requests
// will use them. The scene owns the server, so it must outlive the send. A request beyond the
// queued replies is closed without an answer, since no responder is set.
TSendFailureScene Serving(std::vector<TRawReply> replies,
                          const std::optional<TTlsFiles>& tls = std::nullopt,
                          const std::string& userInfo = "") {
    TSendFailureScene scene;
    scene.Server = tls ? std::make_unique<RawHttpServer>(*tls) : std::make_unique<RawHttpServer>();
    for (TRawReply& reply : replies) scene.Server->Push(std::move(reply));
    scene.Address = scene.Server->Url("/soap");
    if (!userInfo.empty()) scene.Address.insert(scene.Address.find("//") + 2, userInfo + "@");
    return scene;
}

// The detail element holds markup with an attribute on purpose: the case expects that element back
// as written, not just its text.
std::string SoapFault() {
    return "<?xml version=\"1.0\"?>\n"
           "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault>"
           "<faultcode>e:Server</faultcode><faultstring>Trigger refused</faultstring>"
           "<faultactor>urn:trigger-gate</faultactor>"
           "<detail><reason code=\"42\">queue full</reason></detail>"
           "</e:Fault></e:Body></e:Envelope>";
}

// 100,000 bytes whose start shows and whose part past the first 4 KiB never does.
std::string LongBody() {
    // The filler runs to byte 5000, so the marker takes bytes 5000 to 5015, beyond the 4096 an
    // excerpt may show. Moving it below 4096 would break the case that forbids it.
    std::string body = "BODY-START ";
    body.resize(5000, 'a');
    body += "PAST-THE-EXCERPT";
    body.resize(100000, 'b');
    return body;
}

// This body is 41 bytes long, and the 404 case looks for "41 bytes"; editing the text means
// editing that count.
std::string Html404() {
    return HttpResponse("HTTP/1.1 404 Not Found", {"Content-Type: text/html"},
                        "<html><body>No trigger here</body></html>");
}

std::vector<TSendFailureCase> MakeCases() {
    return {
        {"refused connection",
         [] {
             return TSendFailureScene{nullptr,
                                      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/soap"};
         },
         {"CURLE_COULDNT_CONNECT", "connecting", "127.0.0.1"},
         {},
         std::nullopt},
        {"unknown host",
         [] {
             // The .invalid top-level domain is reserved and never resolves, so the lookup fails
             // without depending on the network.
             return TSendFailureScene{nullptr, "http://no-such-host.invalid/soap"};
         },
         {"CURLE_COULDNT_RESOLVE_HOST", "resolving", "no-such-host.invalid"},
         {},
         std::nullopt},
        {"untrusted certificate",
         [] { return Serving({TRawReply::Close(Html404())}, TestCertificates().selfSigned); },
         {"CURLE_PEER_FAILED_VERIFICATION", "TLS handshake", "self-signed certificate"},
         {},
         std::nullopt},
        {"404 with an HTML body",
         [] { return Serving({TRawReply::Close(Html404())}); },
         {"HTTP/1.1 404 Not Found", "Content-Type: text/html", "No trigger here", "41 bytes"},
         {},
         std::nullopt},
        {"500 with a body that is not SOAP",
         [] {
             return Serving({TRawReply::Close(HttpResponse("HTTP/1.1 500 Internal Server Error",
                                                           {"Content-Type: text/html"},
                                                           "<h1>Boom: the trigger broke</h1>"))});
         },
         {"HTTP/1.1 500 Internal Server Error", "text/html", "Boom: the trigger broke"},
         {},
         std::nullopt},
        {"SOAP fault with detail",
         [] {
             return Serving({TRawReply::Close(HttpResponse(
                 "HTTP/1.1 500 Internal Server Error", {"Content-Type: text/xml"}, SoapFault()))});
         },
         {"e:Server", "urn:trigger-gate", "<reason code=\"42\">queue full</reason>"},
         {},
         std::nullopt},
        {"wrong content type",
         [] {
             return Serving({TRawReply::Close(HttpResponse(
                 "HTTP/1.1 200 OK", {"Content-Type: application/json"}, "{\"triggered\":false}"))});
         },
         {"application/json", "{\"triggered\":false}"},
         {},
         std::nullopt},
        {"body beyond 64 KiB",
         [] {
             return Serving({TRawReply::Close(HttpResponse(
                 "HTTP/1.1 404 Not Found", {"Content-Type: text/plain"}, LongBody()))});
         },
         {"BODY-START", "100000"},
         {"PAST-THE-EXCERPT"},
         std::nullopt},
        {"head and then nothing",
         [] {
             // The head promises 100 bytes and none follow, while the connection stays open. The
             // send can therefore end only by the client giving up or the server stopping, and the
             // head already received must still be reported.
             return Serving(
                 {TRawReply::Hang("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n"
                                  "X-Trace: head-only\r\n\r\n")});
         },
         {"HTTP/1.1 404 Not Found", "X-Trace: head-only"},
         {},
         std::nullopt},
        {"secrets in the address and in the sign-in",
         [] {
             // The replies depend on order alone, not on what the client sends: the first request
             // gets the 401 whatever it carries, and the one repeated with the prompted
             // credentials gets the 404. Reaching the 404 thus shows that the prompt was answered.
             // The Base64 text is listed without its "==" padding, so it matches with or without
             // it.
             return Serving({TRawReply::Close(
                                 HttpResponse("HTTP/1.1 401 Unauthorized",
                                              {"WWW-Authenticate: Basic realm=\"triggers\""}, "")),
                             TRawReply::Close(Html404())},
                            std::nullopt, "who:address-secret");
         },
         {"HTTP/1.1 404 Not Found", "who:****@"},
         // The password typed at the prompt, "operator:prompt-secret" in Base64, and the one
         // written in the address.
         {"prompt-secret", "b3LvykJ4v5Q0eWWiuQZ2GAOiS6RgiR", "address-secret"},
         TCredentials{"operator", "prompt-secret"}},
    };
}

}  // namespace

const std::vector<TSendFailureCase>& SendFailureCases() {
    // Built on the first call and kept until the program ends, so the reference stays valid. The
    // Start functions capture nothing and can be run repeatedly.
    static const std::vector<TSendFailureCase> cases = MakeCases();
    return cases;
}

}  // namespace testsupport
