// What the transport records of a failed send for the error box's details and what it traces,
// while the failure itself ends exactly as it always has.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RawHttpServer.h"
#include "ScriptedCredentials.h"
#include "TestCertificates.h"
#include "TransportTestData.h"
#include "common/Credentials.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "transport/HTTPReqResp.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using testsupport::TTlsFiles;
using namespace transporttest;

namespace {

using TKind = ISendTrace::TKind;
using TTraced = std::pair<TKind, std::string>;

// Collects the lines in the order they come. Nothing guards the vector, so it is to be read only
// once the send is over, as RunExchange does.
class TRecordingTrace : public ISendTrace {
  public:
    // The view is copied into a string of its own, since the text behind it need not outlive the
    // call.
    void Trace(TKind kind, std::string_view line) override { lines.emplace_back(kind, line); }
    std::vector<TTraced> lines;
};

// Far beyond the 2 s a refused body may take and short of the 60 s stall limit, so that a body
// wait without its own bound fails the test instead of passing late.
constexpr auto kExchangeEnds = std::chrono::seconds(30);

// What may never show: the password of the address, the one given at the prompt, and the
// Authorization value that carries it ("user:pass" in base64).
const std::vector<std::string> kSecrets = {"secret", "pass", "dXNlcjpwYXNz"};

// Where the send is aimed. The last two are made from a normal server row: one destroys the server
// before the send, the other swaps the address.
enum class TTarget { Server, NobodyListens, UnknownHost };

// One failed send and what it should leave behind. A row with `phase` is a transfer failure,
// checked against the failure record in the details; a row without it is an answer the transport
// refused, which leaves no such record. The defaults describe a send that got no answer.
struct TFailureCase {
    std::string name{};
    TTarget target = TTarget::Server;
    std::optional<TTlsFiles> tls{};  // the server speaks HTTPS with this certificate
    std::vector<TRawReply> replies{};
    bool signIn = false;  // a password in the address, and credentials at the prompt

    // A status failure's whole message ("{url}" for the address), or part of a transfer
    // failure's message.
    std::string message{};
    // Stays 0 for transfer failures, and also for the 500 that is no SOAP, whose failure speaks of
    // the Content-Type instead of the status.
    int status = 0;

    std::optional<TSendPhase> phase{};  // a transfer failure
    std::string curlName{};
    // Empty when the certificate check is not what failed.
    std::string verdict{};
    // False only for the unknown host. A refused connection still knows the address it tried.
    bool peerKnown = true;
    std::string statusLine{};
    std::vector<std::string> headers{};
    std::string contentType{};
    std::string bodyStart{};
    // The size the head announced, not what arrived: 1000 in the row where only 9 bytes came. A
    // chunked answer announces none.
    std::optional<uint64_t> bodySize{};
    bool beyondReadLimit = false;
    // Left out, it means that the trace is not checked for such a line, not that the line must be
    // absent.
    std::optional<std::size_t> received{};  // body bytes the trace says came
};

// Counts upwards, so the text does not simply repeat and an excerpt taken from the wrong place
// would differ. Pattern(5) builds "0 1 2 " and cuts it to "0 1 2".
std::string Pattern(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ' ';
    text.resize(size);
    return text;
}

// Replaces the first occurrence only and returns the text unchanged when there is none, so it can
// be applied to rows without a password or placeholder too.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// What is left of an exchange once its transport, control and trace are gone. `failure` is empty
// when the send succeeded.
struct TRun {
    std::optional<ESOAPHTTPException> failure;
    TSendDetails details;
    std::vector<TTraced> trace;
};

// Owns everything the exchange needs and returns its findings by value, so it can run on a thread
// of its own and share nothing with the test but the server.
TRun RunExchange(const std::string& url, bool signIn, const std::string& caFile) {
    TRun run;
    TSendControl control;
    TRecordingTrace trace;
    // Has to come before the send, or its first lines would be lost.
    control.SetTrace(&trace);
    // One answer; a second question is a cancelled prompt.
    testsupport::TScriptedCredentials provider({TCredentials{"user", "pass"}});
    // Without a provider there is nobody to ask for credentials; only the sign-in row has one.
    THTTPReqResp transport(signIn ? &provider : nullptr, &control);
    transport.Connection.CAFile = caFile;
    transport.SetURL(url);
    transport.SetSOAPAction(kAction);
    std::string response;
    try {
        transport.Execute(kEnvelope, response);
    } catch (const ESOAPHTTPException& e) {
        // Copied, because the exception ends with this handler.
        run.failure = e;
    }
    // Read after success and failure alike, and only now, when Execute has finished recording.
    run.details = control.Details();
    run.trace = std::move(trace.lines);
    return run;
}

// Looks for one exact line of the given kind anywhere in the trace. Order and repetition are left
// to the step-by-step test below.
bool Traced(const std::vector<TTraced>& trace, const TTraced& line) {
    return std::find(trace.begin(), trace.end(), line) != trace.end();
}

TEST(HTTPReqRespDetails, AFailedSendLeavesWhatItGotTo) {
    const auto& certificates = TestCertificates();
    // 70000 bytes have to stay above TSendDetails::kRefusedBodyReadLimit, or the row that
    // announces them would no longer reach the limit.
    const std::string big = Pattern(70000);
    // 1024 bytes are 400 in hexadecimal, the size line written before each chunk. The excerpt
    // expected from that row is four chunks in a row without those lines, so it has to be taken
    // from the decoded body.
    const std::string chunk = Pattern(1024);
    // 41 bytes long, a number the rows repeat as Content-Length, body size and bytes received; a
    // change to the text changes them all.
    const std::string html = "<html><body>No trigger here</body></html>";
    // Several figures depend on each other. The body cut short announces 1000 bytes and sends the
    // 9 of "<partial>", hence 991 remaining. The reply that hangs after 3 of 100 bytes still ends
    // as a plain 404. In the sign-in row the 401 comes first and the 403 second, and the details
    // describe only the second answer.
    const std::vector<TFailureCase> cases = {
        {.name = "refused connection",
         .target = TTarget::NobodyListens,
         .message = "Couldn't connect to server",
         .phase = TSendPhase::Connecting,
         .curlName = "CURLE_COULDNT_CONNECT"},
        {.name = "unknown host",
         .target = TTarget::UnknownHost,
         .message = "Could not resolve host: no-such-host.invalid",
         .phase = TSendPhase::Resolving,
         .curlName = "CURLE_COULDNT_RESOLVE_HOST",
         .peerKnown = false},
        {.name = "expired certificate",
         .tls = certificates.expired,
         .message = "certificate has expired",
         .phase = TSendPhase::TlsHandshake,
         .curlName = "CURLE_PEER_FAILED_VERIFICATION",
         .verdict = "certificate has expired"},
        {.name = "certificate for another host",
         .tls = certificates.wrongHost,
         .message = "no alternative certificate subject name",
         .phase = TSendPhase::TlsHandshake,
         .curlName = "CURLE_PEER_FAILED_VERIFICATION",
         .verdict = "SSL: no alternative certificate subject name matches target host name "
                    "'127.0.0.1'"},
        {.name = "self-signed certificate",
         .tls = certificates.selfSigned,
         .message = "self-signed certificate",
         .phase = TSendPhase::TlsHandshake,
         .curlName = "CURLE_PEER_FAILED_VERIFICATION",
         .verdict = "self-signed certificate"},
        {.name = "closed without an answer",
         .replies = {TRawReply::CloseSilently()},
         .message = "Empty reply from server",
         .phase = TSendPhase::Waiting,
         .curlName = "CURLE_GOT_NOTHING"},
        {.name = "body cut short",
         .replies = {TRawReply::Close("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                      "Content-Length: 1000\r\n\r\n<partial>")},
         .message = "transfer closed with 991 bytes remaining to read",
         .phase = TSendPhase::Receiving,
         .curlName = "CURLE_PARTIAL_FILE",
         .statusLine = "HTTP/1.1 200 OK",
         .headers = {"Content-Type: text/xml", "Content-Length: 1000"},
         .contentType = "text/xml",
         .bodyStart = "<partial>",
         .bodySize = 1000,
         .received = 9},
        {.name = "404 with a page",
         .replies = {TRawReply::Close(
             HttpResponse("HTTP/1.1 404 Not Found", {"Content-Type: text/html"}, html))},
         .message = "Not Found (404) - '{url}'",
         .status = 404,
         .statusLine = "HTTP/1.1 404 Not Found",
         .headers = {"Content-Type: text/html", "Content-Length: 41"},
         .contentType = "text/html",
         .bodyStart = html,
         .bodySize = 41,
         .received = 41},
        {.name = "500 that is no SOAP",
         .replies = {TRawReply::Close(HttpResponse("HTTP/1.1 500 Internal Server Error",
                                                   {"Content-Type: text/html"}, html))},
         .message = "Received content of invalid Content-Type setting: text/html - SOAP expects "
                    "\"text/xml\"",
         .statusLine = "HTTP/1.1 500 Internal Server Error",
         .headers = {"Content-Type: text/html", "Content-Length: 41"},
         .contentType = "text/html",
         .bodyStart = html,
         .bodySize = 41,
         .received = 41},
        {.name = "announced body beyond the read limit",
         .replies = {TRawReply::Close(
             HttpResponse("HTTP/1.1 503 Service Unavailable", {"Content-Type: text/plain"}, big))},
         .message = "Service Unavailable (503) - '{url}'",
         .status = 503,
         .statusLine = "HTTP/1.1 503 Service Unavailable",
         .headers = {"Content-Type: text/plain", "Content-Length: 70000"},
         .contentType = "text/plain",
         .bodyStart = big.substr(0, TSendDetails::kBodyExcerptLimit),
         .bodySize = 70000,
         .beyondReadLimit = true,
         .received = TSendDetails::kRefusedBodyReadLimit},
        {.name = "chunked body beyond the read limit",
         .replies = {TRawReply::Stream(
             "HTTP/1.1 502 Bad Gateway\r\nTransfer-Encoding: chunked\r\n\r\n",
             "400\r\n" + chunk + "\r\n", 80)},
         .message = "Bad Gateway (502) - '{url}'",
         .status = 502,
         .statusLine = "HTTP/1.1 502 Bad Gateway",
         .headers = {"Transfer-Encoding: chunked"},
         .bodyStart = (chunk + chunk + chunk + chunk),
         .beyondReadLimit = true,
         .received = TSendDetails::kRefusedBodyReadLimit},
        {.name = "head, then nothing",
         .replies = {TRawReply::Hang("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n<p>")},
         .message = "Not Found (404) - '{url}'",
         .status = 404,
         .statusLine = "HTTP/1.1 404 Not Found",
         .headers = {"Content-Length: 100"},
         .bodyStart = "<p>",
         .bodySize = 100,
         .received = 3},
        {.name = "credentials refused",
         .replies = {TRawReply::Close(HttpResponse("HTTP/1.1 401 Unauthorized",
                                                   {"WWW-Authenticate: Basic realm=\"r\""}, "")),
                     TRawReply::Close(HttpResponse("HTTP/1.1 403 Forbidden", {}, "denied"))},
         .signIn = true,
         .message = "Forbidden (403) - '{url}'",
         .status = 403,
         .statusLine = "HTTP/1.1 403 Forbidden",
         .headers = {"Content-Length: 6"},
         .bodyStart = "denied",
         .bodySize = 6,
         .received = 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer so that it can be destroyed before the send in the row where nobody
        // listens.
        std::unique_ptr<RawHttpServer> server =
            c.tls ? std::make_unique<RawHttpServer>(*c.tls) : std::make_unique<RawHttpServer>();
        for (const auto& reply : c.replies) server->Push(reply);
        // Port and address are taken while the server surely exists, as it may be gone two lines
        // further on.
        const uint16_t port = server->Port();
        std::string url = server->Url("/soap");
        // With the server gone its port has no listener, so the connection is refused.
        if (c.target == TTarget::NobodyListens) server.reset();
        // The .invalid domain is reserved for names that do not exist, so resolving it should fail
        // on every machine.
        if (c.target == TTarget::UnknownHost) url = "http://no-such-host.invalid:50002/soap";
        // The password in the address differs from the one the prompt gives, so a leak shows which
        // of the two got out.
        if (c.signIn) url = Replaced(url, "://", "://user:secret@");
        // Messages and details alike show the address with its password masked.
        const std::string shownUrl = Replaced(url, ":secret@", ":****@");

        // std::async copies the address and the file name into the task, so the thread does not
        // depend on these locals.
        auto exchange =
            std::async(std::launch::async, RunExchange, url, c.signIn, certificates.caFile);
        ASSERT_EQ(exchange.wait_for(kExchangeEnds), std::future_status::ready);
        // Rethrows whatever RunExchange did not catch, so an exception of another type fails the
        // test here.
        const TRun run = exchange.get();
        const TSendDetails& d = run.details;

        ASSERT_TRUE(run.failure.has_value());
        const std::string message = run.failure->Message();
        EXPECT_EQ(run.failure->StatusCode(), c.status);
        if (c.phase) {
            ASSERT_TRUE(d.Failure.has_value());
            // Both sides come from the transport, so this only proves that message and record
            // agree. The next check ties the text to what the row expects.
            EXPECT_EQ(message, d.Failure->CurlText + FailureTail(shownUrl));
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(d.Failure->Phase, *c.phase);
            EXPECT_EQ(d.Failure->CurlName, c.curlName);
            EXPECT_EQ(d.Failure->TlsVerification, c.verdict);
            EXPECT_TRUE(Traced(run.trace, {TKind::Info, FailureLine(*d.Failure)}));
            // Checks both ways: the line has to be there when the row has a verdict. With an empty
            // verdict the line looked for ends after the colon and must not be there.
            EXPECT_EQ(Traced(run.trace, {TKind::Info, "TLS certificate check: " + c.verdict}),
                      !c.verdict.empty());
        } else {
            EXPECT_EQ(message, Replaced(c.message, "{url}", shownUrl));
            // A refused answer arrived in order, so the transfer itself has no failure to record.
            EXPECT_FALSE(d.Failure.has_value());
        }

        EXPECT_EQ(d.Address, shownUrl);
        EXPECT_EQ(d.SOAPAction, "\"" + kAction + "\"");
        // The size of the request as handed over, recorded even when the connection was refused
        // and not a byte left.
        EXPECT_EQ(d.RequestBytes, kEnvelope.size());
        EXPECT_EQ(d.PeerAddress, c.peerKnown ? "127.0.0.1" : "");
        // Port 0 goes with the empty address of the host that did not resolve.
        EXPECT_EQ(d.PeerPort, c.peerKnown ? port : 0);
        EXPECT_EQ(d.StatusLine, c.statusLine);
        EXPECT_EQ(d.ResponseHeaders, c.headers);
        EXPECT_EQ(d.ContentType, c.contentType);
        EXPECT_EQ(d.BodyStart, c.bodyStart);
        EXPECT_EQ(d.BodySize, c.bodySize);
        EXPECT_EQ(d.BodyBeyondReadLimit, c.beyondReadLimit);
        if (c.received) {
            EXPECT_TRUE(Traced(
                run.trace, {TKind::Info, "Received " + std::to_string(*c.received) + " bytes"}));
        }

        const std::string shown = SendDetailsText(d);
        // Run for each row, with or without a sign-in, over the details text and over trace lines
        // of every kind, not just the request head.
        for (const auto& secret : kSecrets) {
            EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in\n" << shown;
            for (const auto& [kind, line] : run.trace) {
                EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
            }
        }
        // Shows that an Authorization header was really sent. Without this, the search for secrets
        // would also pass if no sign-in had taken place.
        if (c.signIn) {
            EXPECT_TRUE(Traced(run.trace, {TKind::RequestHead, "Authorization: <redacted>"}));
        }
    }
}

TEST(HTTPReqRespDetails, TracesARefusedExchangeStepByStep) {
    RawHttpServer server;
    server.Push(TRawReply::Close(
        HttpResponse("HTTP/1.1 404 Not Found", {"Content-Type: text/html"}, "<html/>")));
    // No CA file is needed, as this server speaks plain HTTP.
    const TRun run = RunExchange(server.Url("/soap"), false, "");
    ASSERT_TRUE(run.failure.has_value());

    const std::string port = std::to_string(server.Port());
    const std::string size = std::to_string(kEnvelope.size());
    // The complete trace in order: an extra, missing or moved line fails the test, so a header
    // added to the request needs a line here. The response's Content-Length of 7 is the length of
    // "<html/>" and returns in the last line as the bytes received.
    const std::vector<TTraced> expected = {
        {TKind::Info, "Proxy: none"},
        {TKind::Info, "Connecting to 127.0.0.1:" + port},
        {TKind::Info, "Connected to 127.0.0.1 port " + port},
        {TKind::RequestHead, "POST /soap HTTP/1.1"},
        {TKind::RequestHead, "Host: 127.0.0.1:" + port},
        {TKind::RequestHead, "User-Agent: Quorvane SOAP 1.2"},
        {TKind::RequestHead, "SOAPAction: \"" + kAction + "\""},
        {TKind::RequestHead, "Content-Type: text/xml; charset=\"utf-8\""},
        {TKind::RequestHead, "Content-Length: " + size},
        {TKind::Info, "Sent " + size + " bytes"},
        {TKind::ResponseHead, "HTTP/1.1 404 Not Found"},
        {TKind::ResponseHead, "Content-Type: text/html"},
        {TKind::ResponseHead, "Content-Length: 7"},
        {TKind::Info, "Received 7 bytes"},
    };
    EXPECT_EQ(run.trace, expected);
}

}  // namespace
